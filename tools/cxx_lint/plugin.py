"""The scope plugin (scope_plugin.cpp beside this file) built for the clang-tidy on the PATH.

clang-tidy runs with it loaded, which has its checks walk the project's own declarations and not the system headers'
(whose findings it drops anyway): that walk was most of a check's time. clang-tidy 21 does the same by itself (it
skips the declarations of system headers unless told to report in them), so with that version or a later one this
module and the plugin go, and clang-tidy runs without --load.

The lint builds the plugin once into BUILD_DIR/cxx-lint with the clang++ of clang-tidy's own LLVM, against that LLVM's
headers (Debian's libclang-N-dev and llvm-N-dev, as deps/apt.txt lists them).
"""

import fcntl
import os
import shutil
import subprocess
import sys

from .store import sha256_of

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scope_plugin.cpp")


def llvm_folder():
    """The LLVM folder the clang-tidy on the PATH comes from (/usr/lib/llvm-N for /usr/lib/llvm-N/bin/clang-tidy),
    or "" without clang-tidy."""
    tidy = shutil.which("clang-tidy")
    return os.path.dirname(os.path.dirname(os.path.realpath(tidy))) if tidy else ""


def scope_plugin(build_dir, tidy_version):
    """The plugin's path, built for the clang-tidy of `tidy_version` (once for a build folder, while its source and
    clang-tidy stay as they are). The shares of a run start side by side: one builds it, the others wait for it."""
    llvm = llvm_folder()
    compiler, headers = os.path.join(llvm, "bin", "clang++"), os.path.join(llvm, "include")
    with open(SOURCE, "rb") as source:
        made_from = sha256_of(source.read(), tidy_version, llvm)
    folder = os.path.join(build_dir, "cxx-lint")
    plugin = os.path.join(folder, "scope-%s.so" % made_from[:16])
    if os.path.exists(plugin):
        return plugin
    for needed, what in (
        (compiler, "clang++"),
        (os.path.join(headers, "clang", "AST", "ASTContext.h"), "clang's headers"),
    ):
        if not os.path.exists(needed):
            sys.exit("cxx lint: %s of clang-tidy's LLVM (%s) is missing: `make deps` installs it" % (what, needed))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "scope.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(plugin):
            new = plugin + ".%d.new" % os.getpid()
            # No RTTI, as LLVM is built; the symbols come from the clang-tidy that loads it.
            argv = [compiler, "-shared", "-fPIC", "-O1", "-std=c++17", "-fno-rtti", "-isystem", headers]
            done = subprocess.run(argv + [SOURCE, "-o", new], capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit("cxx lint: could not build %s:\n%s" % (SOURCE, done.stderr))
            os.replace(new, plugin)
    return plugin
