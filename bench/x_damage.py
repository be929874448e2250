"""Counts the updates that an X window receives inside a rectangle, through the X server's DAMAGE extension: each
time drawing lands in the window the server reports it, the damage taken is read as a region, and an update that
touches the rectangle counts once. What a web view shows of a video in a box, counted where it reaches the screen
(frames drawn, whatever the engine's own counters say). Used by bench/style_preview_cost.py."""
import ctypes
import ctypes.util
import os
import select
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from x11_capture import XImage  # the leading fields of an X image, as the capture helper reads them

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_damage = ctypes.CDLL(ctypes.util.find_library("Xdamage"))
_fixes = ctypes.CDLL(ctypes.util.find_library("Xfixes"))

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [
    ctypes.c_void_p,
    ctypes.c_ulong,
    ctypes.c_int,
    ctypes.c_int,
    ctypes.c_uint,
    ctypes.c_uint,
    ctypes.c_ulong,
    ctypes.c_int,
]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
# Xlib's own handler ends the process at an X error (a window gone, a box outside it): an error only loses a reading.
_IGNORE_ERRORS = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler(_IGNORE_ERRORS)
_damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_damage.XDamageCreate.restype = ctypes.c_ulong
_damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
_damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
_damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_fixes.XFixesCreateRegion.restype = ctypes.c_ulong
_fixes.XFixesCreateRegion.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
_fixes.XFixesDestroyRegion.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_fixes.XFixesFetchRegion.restype = ctypes.c_void_p
_fixes.XFixesFetchRegion.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_int)]

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2
REPORT_NON_EMPTY = 3  # XDamageReportNonEmpty: one event each time the damage taken so far stops being empty


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class DamageCounter:
    """Counts, from start() to stop(), the updates of X window `window` (an id) on `display` that touch `box`
    (x, y, width, height in the window's pixels), and of them those after which the box shows another picture than
    before (`changed`: a redraw of the same picture does not count there). Both may be read at any time. With
    `pictures` false the box's picture is not read (`changed` stays 0): the count alone, without copying the box out
    of the X server at each update."""

    def __init__(self, display, window, box, pictures=True):
        self.display_name, self.window, self.box = display, int(window), box
        self.pictures = pictures
        self.count = 0
        self.changed = 0
        self.area = 0  # pixels of the box that the counted updates drew, summed over them
        self._picture = None
        self._stop = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._ready = threading.Event()
        self._error = None

    def start(self):
        self._thread.start()
        self._ready.wait()
        if self._error:
            raise RuntimeError(self._error)
        return self

    def stop(self):
        os.write(self._stop[1], b"x")
        self._thread.join()
        for fd in self._stop:
            os.close(fd)

    def _overlap(self, rect):
        x, y, width, height = self.box
        across = min(rect.x + rect.width, x + width) - max(rect.x, x)
        down = min(rect.y + rect.height, y + height) - max(rect.y, y)
        return max(0, across) * max(0, down)

    def _picture_of_box(self, display):
        x, y, width, height = self.box
        image = _x11.XGetImage(display, self.window, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        try:
            fields = ctypes.cast(image, ctypes.POINTER(XImage)).contents
            return hash(ctypes.string_at(fields.data, fields.bytes_per_line * fields.height))
        finally:
            _x11.XDestroyImage(image)

    def _run(self):
        display = _x11.XOpenDisplay(self.display_name.encode())
        if not display:
            self._error = "cannot open X display %s" % self.display_name
            self._ready.set()
            return
        try:
            event_base, error_base = ctypes.c_int(), ctypes.c_int()
            if not _damage.XDamageQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
                self._error = "the X server has no DAMAGE extension"
                return
            damage = _damage.XDamageCreate(display, self.window, REPORT_NON_EMPTY)
            region = _fixes.XFixesCreateRegion(display, None, 0)
            _x11.XFlush(display)
            self._ready.set()
            event = ctypes.create_string_buffer(192)  # an XEvent
            connection = _x11.XConnectionNumber(display)
            while True:
                while _x11.XPending(display):
                    _x11.XNextEvent(display, event)
                    if ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] != event_base.value:  # XDamageNotify
                        continue
                    _damage.XDamageSubtract(display, damage, 0, region)
                    count = ctypes.c_int()
                    rects = _fixes.XFixesFetchRegion(display, region, ctypes.byref(count))
                    if rects:
                        found = ctypes.cast(rects, ctypes.POINTER(XRectangle))
                        area = sum(self._overlap(found[at]) for at in range(count.value))
                        if area:
                            self.count += 1
                            self.area += area
                            picture = self._picture_of_box(display) if self.pictures else None
                            if self.pictures and picture != self._picture:
                                self.changed += 1
                                self._picture = picture
                        _x11.XFree(rects)
                readable, _, _ = select.select([connection, self._stop[0]], [], [], 1.0)
                if self._stop[0] in readable:
                    break
            _fixes.XFixesDestroyRegion(display, region)
            _damage.XDamageDestroy(display, damage)
        finally:
            self._ready.set()
            _x11.XCloseDisplay(display)
