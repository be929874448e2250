"""The engines of the runtime's Python (the speech engine, the model hub client, the local AI engine, face
tracking, yt-dlp) are installed on Linux by `make deps` from the Python package index. A worker whose lazy import
of an engine fails names the missing module in its "error" line (`module`) and tells a Linux user how to install
it, in place of the installer advice of a packaged release; the import error itself goes to standard error, where
the application's session log picks it up.
"""

import re
import sys

_MODULE_NAME = re.compile(r"[A-Za-z0-9_]+(\.[A-Za-z0-9_]+)*")
MAX_MODULE_NAME = 100


def on_linux():
    return sys.platform.startswith("linux")


def missing_module(error):
    """The module that a ModuleNotFoundError names (its `name`) when it is a plain dotted name, else None."""
    if not isinstance(error, ModuleNotFoundError):
        return None
    name = getattr(error, "name", None)
    if isinstance(name, str) and len(name) <= MAX_MODULE_NAME and _MODULE_NAME.fullmatch(name):
        return name
    return None


def install_advice(module):
    if module:
        return (
            "The engine module '%s' is missing. Run `make deps` with internet access to install it, then try "
            "again." % module
        )
    return "Run `make deps` with internet access to install Reelvane's engines, then try again."


def report_import_error(error):
    """One line on standard error: the error's type and text (never a command line or a secret)."""
    text = " ".join(str(error).split())
    sys.stderr.write("%s: %s\n" % (type(error).__name__, text) if text else "%s\n" % type(error).__name__)
    sys.stderr.flush()
