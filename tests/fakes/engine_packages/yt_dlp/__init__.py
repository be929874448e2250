"""Stand-in for the online-import downloader, installed only from the test package index.

It is kept off the tests' PYTHONPATH (tests/fakes), where Debian's yt_dlp must stay importable. It answers
--version (also after the launcher's "--ignore-config") and, for anything else, says that it reaches no site; the
scripted downloader for import tests is tests/fakes/yt-dlp. Its `options.create_parser` is what the runtime
folder's launcher asks a release for.
"""

import sys

__version__ = "0.0-standin"


def main(argv=None):
    args = sys.argv[1:] if argv is None else list(argv)
    if [arg for arg in args if arg != "--ignore-config"] == ["--version"]:
        from importlib import metadata

        try:
            print(metadata.version("yt-dlp"))
        except metadata.PackageNotFoundError:
            print(__version__)
        sys.exit(0)
    sys.stderr.write("ERROR: the stand-in downloader reaches no site\n")
    sys.exit(1)
