// The heap's settings, read by the allocator before main runs. Fresh memory costs its first
// touch, a page fault per 4 KiB and far more on virtual machines (650 MiB took 2.2 s to touch
// in small pages here, 0.07 s in large ones): every allocation is made in large pages. Freed
// pages are kept a second for reuse, then given back by a thread of the allocator's own, so
// that what a cleaning left behind does not add to an export's peak.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:auto,background_thread:true,dirty_decay_ms:1000";
}
