"""An installed copy of the built application, for tests that run it from a folder of its own: its executable and
the job holder the build puts beside it, which the application starts every worker through and looks for in its own
folder (src/platform/process.h)."""

import os
import shutil

JOB_HOLDER = "reelvane-job-holder"


def install_application(executable, folder, copy=False):
    """Puts the built `executable` and its job holder into `folder` (an existing one): hard links where the file system
    takes them, copies otherwise, and a copy of the executable when `copy` (a file the test replaces or reads the
    digest of). Returns the installed executable's path."""
    installed = os.path.join(folder, os.path.basename(executable))
    holder = os.path.join(os.path.dirname(executable), JOB_HOLDER)
    if not os.path.isfile(holder):
        raise RuntimeError("the build has no job holder beside the application: %s" % holder)
    for source, target, linked in ((executable, installed, not copy), (holder, os.path.join(folder, JOB_HOLDER), True)):
        try:
            if not linked:
                raise OSError("a copy is asked for")
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
    return installed
