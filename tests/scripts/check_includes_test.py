#!/usr/bin/env python3
"""scripts/check_includes on small planted trees: each row plants files and says whether the check
must pass or which file:line it must name."""
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]
DIRS = "os base host gki stack bta sim app services/phone services/basestation services/ota " \
       "services/audio orchestration main"

# (what, {file: text}, None when the tree is clean, else the fault line's start)
CASES = [
    ("downward includes only", {
        "host/shell.cpp": '#include "host/shell.h"\n#include "os/file.h"\n',
        "services/ota/ota.cpp": '#include "services/basestation/link.h"\n#include "app/app.h"\n',
        "main/services.cpp": '#include "orchestration/server_threads.h"\n',
        "stack/l2cap/l2c.cpp": '#include "l2c_int.h"\n#include <host/x.h>\n',
    }, None),
    ("host includes the orchestration", {
        "host/shell.cpp": '#include "host/shell.h"\n\n#include "orchestration/server_threads.h"\n',
    }, "host/shell.cpp:3:"),
    ("the same through a path beside the file", {
        "host/shell.cpp": '#include "../orchestration/control_pipe.h"\n',
        "orchestration/control_pipe.h": "",
    }, "host/shell.cpp:1:"),
    ("a lower service includes a higher one", {
        "services/basestation/status_pipe.cpp": '  #  include "services/ota/progress.h"\n',
    }, "services/basestation/status_pipe.cpp:1:"),
    ("the orchestration includes a service", {
        "orchestration/server_threads.cpp": '#include "services/phone/hfp.h"\n',
    }, "orchestration/server_threads.cpp:1:"),
    ("the stack includes the host", {
        "stack/btm/btm_sec.cpp": '#include "stack/btm/btm_int.h"\n#include "host/service_log.h"\n',
    }, "stack/btm/btm_sec.cpp:2:"),
    ("a folder with no row", {
        "newlayer/thing.cpp": '#include "os/file.h"\n',
    }, "newlayer/thing.cpp: no row"),
]


def run(files, extra_dirs=""):
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write(f"set(CORVANE_SOURCE_DIRS\n  {DIRS} {extra_dirs}\n)\n")
        for name, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


failed = 0
for what, files, fault in CASES:
    rc, out = run(files, "newlayer" if any(n.startswith("newlayer/") for n in files) else "")
    lines = out.splitlines()
    ok = rc == 0 if fault is None else rc != 0 and any(l.startswith(fault) for l in lines)
    if not ok:
        failed += 1
        print(f"FAIL {what}: exit {rc}, wanted {'a pass' if fault is None else fault!r}\n{out}")
print(f"{len(CASES) - failed} of {len(CASES)} cases pass")
sys.exit(1 if failed else 0)
