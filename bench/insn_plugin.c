/* Counts the guest instructions a qemu-user run executes and prints them at exit
 * on stderr: "insns: N" for the whole process, then "insns vcpu K: N" for each
 * guest thread (qemu-user gives each thread its own vcpu; 0 is the main thread).
 * Per-thread counts let a host that polls leave its own thread out of a figure.
 * qemu ships no plugin header, so the few entry points used are declared here
 * (plugin API version 1, qemu 7.2). */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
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

static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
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
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                                               int argc, char** argv) {
  (void)info;
  (void)argc;
  (void)argv;
  qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
  qemu_plugin_register_atexit_cb(id, OnExit, NULL);
  return 0;
}
