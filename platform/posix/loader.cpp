#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "own_module.h"
#include "platform_posix.h"

namespace {

// File and entry names are wide on the device; the POSIX loader takes UTF-8.
bool ToUtf8(LPCWSTR w, std::string* out) {
  if (w == nullptr) return false;
  out->clear();
  for (size_t i = 0; w[i] != 0; ++i) {
    uint32_t cp = w[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// The folder of the library (or program) this layer is linked into.
std::string OwnFolder() {
  const char* own = OwnModulePath();
  if (own == nullptr) return {};
  std::string path = own;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// A bare file name is looked for beside the library that links this layer first,
// then in the product's own folder there (quenlo/, where the Debian package keeps
// the SDK stand-in off the linker's path), then by the dynamic linker's rules. The
// folders are found here rather than through the library's run path, which dlopen
// ignores when a sanitizer wraps it.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  std::string name;
  if (!ToUtf8(lpLibFileName, &name) || name.empty()) return nullptr;
  std::string folder = OwnFolder();
  if (name.find('/') == std::string::npos && !folder.empty()) {
    for (const char* sub : {"/", "/quenlo/"}) {
      std::string path = folder + sub + name;
      struct stat st;
      // Only a regular file is tried: opening a FIFO would block the load.
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return static_cast<HMODULE>(lib);
      }
    }
  }
  // A file beside that is not loadable (empty, text, another architecture) does not
  // end the search. The linker itself gives up at the first such file it meets, so a
  // library using this keeps its own folder out of its run path.
  return static_cast<HMODULE>(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
}

FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName) {
  std::string name;
  if (hModule == nullptr || !ToUtf8(lpProcName, &name)) return nullptr;
  void* sym = dlsym(hModule, name.c_str());
  FARPROC fn;
  static_assert(sizeof fn == sizeof sym, "function and data pointers differ");
  std::memcpy(&fn, &sym, sizeof fn);
  return fn;
}

BOOL FreeLibrary(HMODULE hModule) { return hModule != nullptr && dlclose(hModule) == 0; }
