"""The stand-in's option parser, as far as the runtime's yt-dlp launcher reads one (`has_option`, `get_option` and
the option's `takes_value`): the release it stands in for is current and knows every option the application passes,
so the launcher hands them all on unchanged."""

# The options of the application's calls that take a value (as the next argument or after "=").
VALUE_OPTIONS = {
    "--js-runtimes",
    "--plugin-dirs",
    "--remote-components",
    "--extractor-args",
    "--format",
    "-f",
    "-S",
    "--format-sort",
    "--merge-output-format",
    "--ffmpeg-location",
    "--match-filters",
    "--socket-timeout",
    "--retries",
    "--fragment-retries",
    "--print",
    "-o",
    "--output",
    "--cookies",
    "--proxy",
}


class _Option:
    def __init__(self, name):
        self._name = name

    def takes_value(self):
        return self._name in VALUE_OPTIONS


class _Parser:
    def has_option(self, name):
        return name.startswith("-")

    def get_option(self, name):
        return _Option(name) if self.has_option(name) else None


def create_parser():
    return _Parser()
