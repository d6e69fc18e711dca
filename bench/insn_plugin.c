/* Counts the guest instructions a qemu-user run executes and prints them at exit
 * on stderr: "insns: N" for the whole process, then "insns vcpu K: N" for each
 * guest thread (qemu-user gives each thread its own vcpu; 0 is the main thread).
 * Per-thread counts let a host that polls leave its own thread out of a figure.
 * With the argument "symbols" (-plugin insn_plugin.so,symbols) it also prints
 * "sym NAME: N" per function of the executable, each block counted under the
 * symbol of its first instruction; code in shared libraries counts as "?".
 * qemu ships no plugin header, so the few entry points used are declared here
 * (plugin API version 1, qemu 7.2). */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
typedef struct {
  const char* target_name;
  int version_min, version_cur;
  bool system_emulation;
} qemu_info_t; /* only passed through */
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* Each vcpu is one host thread and touches only its own slot, so no atomics are
 * needed. Threads beyond the table share the last slot (counted, not exact). */
enum { kMaxVcpus = 64 };
static uint64_t g_insns[kMaxVcpus];

static void OnExec(unsigned int vcpu, void* userdata) {
  unsigned slot = vcpu < kMaxVcpus ? vcpu : kMaxVcpus - 1;
  g_insns[slot] += (uint64_t)(uintptr_t)userdata;
}

/* Per symbol: blocks are translated under qemu's lock, so the table needs none;
 * the counts are exact while one thread runs. */
enum { kMaxSymbols = 8192 };
struct Symbol {
  const char* name;
  uint64_t insns;
};
struct Block {
  struct Symbol* symbol;
  uint64_t insns;
};
static bool g_symbols;
static struct Symbol g_table[kMaxSymbols];

static struct Symbol* SymbolOf(const char* name) {
  if (name == NULL) name = "?";
  size_t h = 5381;
  for (const char* c = name; *c; ++c) h = h * 33 + (unsigned char)*c;
  for (size_t i = 0; i < kMaxSymbols; ++i) {
    struct Symbol* s = &g_table[(h + i) % kMaxSymbols];
    if (s->name == NULL) s->name = strdup(name);
    if (strcmp(s->name, name) == 0) return s;
  }
  return &g_table[0];
}

static void OnExecSymbol(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  struct Block* b = userdata;
  b->symbol->insns += b->insns;
}

static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  if (g_symbols) {
    struct Block* b = malloc(sizeof *b); /* lives as long as the translation may */
    if (b != NULL) {
      b->symbol = SymbolOf(qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0)));
      b->insns = qemu_plugin_tb_n_insns(tb);
      qemu_plugin_register_vcpu_tb_exec_cb(tb, OnExecSymbol, QEMU_PLUGIN_CB_NO_REGS, b);
    }
  }
  qemu_plugin_register_vcpu_tb_exec_cb(tb, OnExec, QEMU_PLUGIN_CB_NO_REGS,
                                       (void*)(uintptr_t)qemu_plugin_tb_n_insns(tb));
}

static void OnExit(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  uint64_t total = 0;
  for (unsigned i = 0; i < kMaxVcpus; ++i) total += g_insns[i];
  fprintf(stderr, "insns: %" PRIu64 "\n", total);
  for (unsigned i = 0; i < kMaxVcpus; ++i)
    if (g_insns[i] != 0) fprintf(stderr, "insns vcpu %u: %" PRIu64 "\n", i, g_insns[i]);
  for (size_t i = 0; i < kMaxSymbols; ++i)
    if (g_table[i].insns != 0) fprintf(stderr, "sym %s: %" PRIu64 "\n", g_table[i].name, g_table[i].insns);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                                               int argc, char** argv) {
  (void)info;
  for (int i = 0; i < argc; ++i)
    g_symbols |= strcmp(argv[i], "symbols") == 0 || strcmp(argv[i], "symbols=on") == 0;
  qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
  qemu_plugin_register_atexit_cb(id, OnExit, NULL);
  return 0;
}
