// The heap's settings, read by the allocator before main runs. Fresh memory costs its first
// touch, a page fault per 4 KiB and far more on virtual machines (650 MiB took 2.2 s to touch
// in small pages here, 0.07 s in large ones): every allocation is made in large pages. After a
// few seconds of idle large pages cost several times more, the host having taken the freed
// memory back, yet still less than small ones; the read's large buffers are touched on the
// pool ahead of their writers for it (workbook/xlsx/fresh_memory.h). Freed
// pages are kept a second for reuse, then given back by a thread of the allocator's own, so
// that what a cleaning left behind does not add to an export's peak.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:auto,background_thread:true,dirty_decay_ms:1000";
}
