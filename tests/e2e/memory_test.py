#!/usr/bin/python3
"""End-to-end test of the window under an address-space limit: a page call too large for the
memory left fails with its message, and the program answers the calls after it with what it
kept as it was.

The limit is put on the program's own process, started here, once its window shows the page.

usage: xvfb-run -a tests/e2e/memory_test.py PROGRAM
"""

import os
import resource
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_driver as wd  # noqa: E402

PROGRAM = None
NO_ROOM = "内存不足，无法接收页面发来的数据"
# Room left above what the program uses: enough for the web view's own copies of the call's
# body, not for the program's beside them (measured with these figures).
HEADROOM = 250 << 20
BODY = 100 << 20

# Calls keep_page_state with a state of `size` characters made in the page, so that the large
# body never passes through the driver.
LARGE_CALL = """
const [size, done] = arguments;
window.__BRIDGE__.invoke('keep_page_state', { state: { text: 'x'.repeat(size) } }).then(
  (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
"""

# The page_state event that get_page_state sends.
PAGE_STATE = """
const [done] = arguments;
const bridge = window.__BRIDGE__;
bridge.listen('page_state', (e) => done(e.payload))
  .then(() => bridge.invoke('get_page_state', {}))
  .catch((e) => done({ failed: String(e) }));
"""


def address_space(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) << 10
    raise RuntimeError("no VmSize")


class MemoryTest(unittest.TestCase):
    def setUp(self):
        self.process, port = wd.launch(PROGRAM)
        self.driver = wd.attach(port)

    def tearDown(self):
        wd.stop(self.driver)
        try:
            self.limit(resource.RLIM_INFINITY)
        except OSError:
            pass
        self.process.terminate()
        self.process.wait(10)

    def limit(self, size):
        """The program's address space limited to `size` (its soft limit: lifted again after)."""
        resource.prlimit(self.process.pid, resource.RLIMIT_AS, (size, resource.RLIM_INFINITY))

    def test_a_call_with_no_room_for_its_body_fails_with_its_message_and_the_program_goes_on(self):
        d = self.driver
        kept = {"folderPath": "/账套"}
        self.assertEqual(wd.invoke(d, "keep_page_state", {"state": kept}), {"ok": True, "value": None})
        self.limit(address_space(self.process.pid) + HEADROOM)
        self.assertEqual(d.execute_async_script(LARGE_CALL, BODY), {"ok": False, "error": NO_ROOM})
        self.assertIsNone(self.process.poll(), "the program ended")
        # The web view's own work under the limit is not what is tested here.
        self.limit(resource.RLIM_INFINITY)
        # The calls after are answered, and the state kept before is there.
        self.assertEqual(d.execute_async_script(PAGE_STATE), {"tables": [], "state": kept, "running": 0})
        self.assertEqual(wd.invoke(d, "keep_page_state", {"state": {"folderPath": "/另一个"}}),
                         {"ok": True, "value": None})
        self.assertEqual(d.execute_async_script(PAGE_STATE)["state"], {"folderPath": "/另一个"})
        self.assertIsNone(self.process.poll(), "the program ended")


if __name__ == "__main__":
    wd.run_tests(globals())
