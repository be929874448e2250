"""How the benchmarks give their readings: the machine's load beside a round, a spread of readings, and a ratio
against the baseline as the median of both and the median and spread of the rounds' own ratios."""

import os
import statistics


def load():
    """The machine's load average over 1, 5 and 15 minutes, as a person reads it."""
    return "/".join("%.1f" % each for each in os.getloadavg())


def spread(values, digits=1):
    """The lowest and the highest of `values`, as "low-high"."""
    return "%.*f-%.*f" % (digits, min(values), digits, max(values))


def ratios(mine, base):
    """The ratio of the medians, and the median and spread of the rounds' ratios."""
    each = [a / b for a, b in zip(mine, base)]
    return "ratio %.2fx (rounds' ratios: median %.2f, spread %.2f-%.2f)" % (
        statistics.median(mine) / statistics.median(base),
        statistics.median(each),
        min(each),
        max(each),
    )
