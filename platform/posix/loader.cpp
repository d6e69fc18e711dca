#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "own_module.h"
#include "platform_posix.h"
#include "text.h"

namespace {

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
