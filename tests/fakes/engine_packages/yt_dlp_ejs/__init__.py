"""Stand-in for the downloader's YouTube script solvers, installed only from the test package index."""

__version__ = "0.0-standin"
