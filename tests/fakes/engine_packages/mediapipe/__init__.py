"""Stand-in for the face-detection package, installed only from the test package index (tests/fakes/package_index.py).

It carries no detector: the face tracker's detectors fail to start with it exactly as without the package, and the
tracker falls back to its Haar cascade. It lets the installer's tests import every engine module.
"""

__version__ = "0.0-standin"
