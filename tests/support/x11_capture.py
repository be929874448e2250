"""What the X server shows of a window, read straight from the server (libX11 through ctypes), so a test can look at
a window's very first frames: before its page has painted, and without going through the web engine.

    with Screen() as screen:
        window = screen.find_window("Reelvane", min_width=900)     # a mapped window of that class, or None
        colours = screen.pixels(window, [(x, y), ...])             # (r, g, b) of each point, window coordinates

A window's pixels that it has not drawn yet show what lies below it: `fill_root` gives that a known colour.

What a window redraws, from the server's DAMAGE extension:

    with Screen() as screen:
        rectangles = screen.damaged_rectangles(window, count=30, timeout=60)   # [(x, y, width, height), ...]

A whole frame at once, and real input from the server's XTEST extension (as a person's mouse and keyboard give it):

    with Screen() as screen:
        frame = screen.frame(window)                  # Frame: width, height, rgb(x, y), differing_share(colour)
        frame = screen.frame(root, (x, y, w, h))      # a box of it: a window-sized box of the screen is read fast
        screen.position(window)                       # (x, y) of its top left corner on the screen
        screen.focus(window)                          # the keyboard's focus, as a desktop gives a new window
        screen.click(window, x, y, button=3)          # window coordinates
        screen.key("Escape")
        screen.viewable_windows()                     # ids of the top-level windows shown now (menus among them)

The pointer's cursor, from the server's XFIXES extension, whichever window set it:

    with Screen() as screen:
        screen.move_pointer(window, x, y)             # window coordinates
        name, picture = screen.cursor()               # the cursor shown now: its name ("" for none) and picture
        screen.theme_cursor_pictures("wait")          # the pictures of the frames of the theme's cursor "wait"
"""
import ctypes
import ctypes.util
import os
import select
import time

_ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)
_Z_PIXMAP = 2
_IS_VIEWABLE = 2
_REVERT_TO_POINTER_ROOT = 1
_CURRENT_TIME = 0


class _WindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong),
        ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


class _Rectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class _DamageNotifyEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("drawable", ctypes.c_ulong),
        ("damage", ctypes.c_ulong),
        ("level", ctypes.c_int),
        ("more", ctypes.c_int),
        ("timestamp", ctypes.c_ulong),
        ("area", _Rectangle),
        ("geometry", _Rectangle),
    ]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", _DamageNotifyEvent), ("pad", ctypes.c_long * 24)]


_DAMAGE_NOTIFY = 0
_DAMAGE_REPORT_RAW_RECTANGLES = 0


class XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage, those a reader of its pixels needs."""

    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


class Frame:
    """One frame of a window as the server held it: 32-bit pixels, blue, green, red and one unused byte each."""

    def __init__(self, width, height, bytes_per_line, data):
        self.width, self.height, self.bytes_per_line, self.data = width, height, bytes_per_line, data

    def rgb(self, x, y):
        at = y * self.bytes_per_line + 4 * x
        return self.data[at + 2], self.data[at + 1], self.data[at]

    def differing_share(self, colour, step=4, tolerance=12):
        """The share (0 to 1) of the frame's points, one in every `step` along each side, whose colour differs from
        `colour` by more than `tolerance` in a channel."""
        blue, green, red = colour[2], colour[1], colour[0]
        differing = total = 0
        for y in range(0, self.height, step):
            row = self.data[y * self.bytes_per_line : y * self.bytes_per_line + 4 * self.width]
            for b, g, r in zip(row[0 :: 4 * step], row[1 :: 4 * step], row[2 :: 4 * step]):
                total += 1
                if abs(b - blue) > tolerance or abs(g - green) > tolerance or abs(r - red) > tolerance:
                    differing += 1
        return differing / total if total else 0.0


class _CursorImage(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_short),
        ("y", ctypes.c_short),
        ("width", ctypes.c_ushort),
        ("height", ctypes.c_ushort),
        ("xhot", ctypes.c_ushort),
        ("yhot", ctypes.c_ushort),
        ("cursor_serial", ctypes.c_ulong),
        ("pixels", ctypes.c_void_p),
        ("atom", ctypes.c_ulong),
        ("name", ctypes.c_char_p),
    ]


class _ThemeCursorImage(ctypes.Structure):
    _fields_ = [
        ("version", ctypes.c_uint),
        ("size", ctypes.c_uint),
        ("width", ctypes.c_uint),
        ("height", ctypes.c_uint),
        ("xhot", ctypes.c_uint),
        ("yhot", ctypes.c_uint),
        ("delay", ctypes.c_uint),
        ("pixels", ctypes.POINTER(ctypes.c_uint)),
    ]


class _ThemeCursorImages(ctypes.Structure):
    _fields_ = [
        ("count", ctypes.c_int),
        ("images", ctypes.POINTER(ctypes.POINTER(_ThemeCursorImage))),
        ("name", ctypes.c_char_p),
    ]


class _ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]  # freed with XFree


def _library():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
        ctypes.POINTER(ctypes.c_uint),
    ]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
    x11.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_ClassHint)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_int,
        ctypes.c_uint,
        ctypes.c_uint,
        ctypes.c_ulong,
        ctypes.c_int,
    ]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XTranslateCoordinates.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong),
    ]
    # A window that goes away between the look-up and the read gives an X error: answer None, do not exit.
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    x11.XSetErrorHandler.argtypes = [handler_type]
    return x11, handler_type


class Screen:
    """A connection to the X server of $DISPLAY."""

    def __init__(self):
        self.x11, handler_type = _library()
        self._ignore_errors = handler_type(lambda display, event: 0)
        self.x11.XSetErrorHandler(self._ignore_errors)
        self.display = self.x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.display:
            raise RuntimeError("cannot open the display %s" % os.environ.get("DISPLAY"))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None

    def fill_root(self, rgb):
        """Paints the screen's background `rgb`, so that what no window has drawn yet is told apart."""
        root = self.x11.XDefaultRootWindow(self.display)
        self.x11.XSetWindowBackground(self.display, root, (rgb[0] << 16) | (rgb[1] << 8) | rgb[2])
        self.x11.XClearWindow(self.display, root)
        self.x11.XSync(self.display, 0)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x11.XQueryTree(
            self.display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)
        ):
            return []
        found = [children[index] for index in range(count.value)]
        if children:
            self.x11.XFree(children)
        return found

    def size(self, window):
        """(width, height) of a viewable window, else None."""
        attributes = _WindowAttributes()
        if not self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        if attributes.map_state != _IS_VIEWABLE:
            return None
        return attributes.width, attributes.height

    def _class_of(self, window):
        hint = _ClassHint()
        if not self.x11.XGetClassHint(self.display, window, ctypes.byref(hint)):
            return None
        name = ctypes.string_at(hint.res_class) if hint.res_class else None
        for pointer in (hint.res_name, hint.res_class):
            if pointer:
                self.x11.XFree(pointer)
        return name.decode("utf-8", "replace") if name is not None else None

    def find_window(self, window_class, min_width=1, min_height=1):
        """A top-level window of `window_class` that is mapped (viewable) and at least that big, or None."""
        for window in self._children(self.x11.XDefaultRootWindow(self.display)):
            size = self.size(window)
            if size and size[0] >= min_width and size[1] >= min_height and self._class_of(window) == window_class:
                return window
        return None

    def pixels(self, window, points):
        """The (r, g, b) colour of each (x, y) point of the window as the server holds it now (None when the
        window is gone). Read in one request, as one frame."""
        size = self.size(window)
        if size is None:
            return None
        image = self.x11.XGetImage(self.display, window, 0, 0, size[0], size[1], _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return None
        try:
            colours = []
            for x, y in points:
                value = self.x11.XGetPixel(image, x, y)
                colours.append(((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF))
            return colours
        finally:
            self.x11.XDestroyImage(image)

    def frame(self, window, box=None):
        """The whole window as the server holds it now, or the box (x, y, width, height) of it, as a Frame (None when
        the window is gone or the box does not lie inside it)."""
        size = self.size(window)
        if size is None:
            return None
        x, y, width, height = box or (0, 0, size[0], size[1])
        pointer = self.x11.XGetImage(self.display, window, x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not pointer:
            return None
        try:
            image = XImage.from_address(pointer)
            if image.bits_per_pixel != 32:
                raise RuntimeError("a frame of %d bits per pixel (32 expected)" % image.bits_per_pixel)
            return Frame(
                image.width,
                image.height,
                image.bytes_per_line,
                ctypes.string_at(image.data, image.bytes_per_line * image.height),
            )
        finally:
            self.x11.XDestroyImage(pointer)

    def position(self, window, x=0, y=0):
        """Where the point (x, y) of `window` (by default its top left corner) stands on the screen."""
        root_x, root_y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x11.XTranslateCoordinates(
            self.display,
            window,
            self.x11.XDefaultRootWindow(self.display),
            x,
            y,
            ctypes.byref(root_x),
            ctypes.byref(root_y),
            ctypes.byref(child),
        )
        return root_x.value, root_y.value

    def focus(self, window):
        """Gives `window` the keyboard's focus (it goes back to the screen when the window goes)."""
        self.x11.XSetInputFocus(self.display, window, _REVERT_TO_POINTER_ROOT, _CURRENT_TIME)
        self.x11.XFlush(self.display)

    def viewable_windows(self):
        """The ids of the screen's top-level windows that are shown now."""
        return {window for window in self._children(self.x11.XDefaultRootWindow(self.display)) if self.size(window)}

    def _xtest(self):
        if not hasattr(self, "_xtst"):
            xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
            xtst.XTestFakeMotionEvent.argtypes = [
                ctypes.c_void_p,
                ctypes.c_int,
                ctypes.c_int,
                ctypes.c_int,
                ctypes.c_ulong,
            ]
            xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            self._xtst = xtst
        return self._xtst

    def move_pointer(self, window, x, y):
        """Moves the pointer to (x, y) of `window`."""
        root_x, root_y = self.position(window, x, y)
        self._xtest().XTestFakeMotionEvent(self.display, self.x11.XDefaultScreen(self.display), root_x, root_y, 0)
        self.x11.XFlush(self.display)

    def _cursor_libraries(self):
        if not hasattr(self, "_xfixes"):
            xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
            xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
            xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
            xcursor = ctypes.CDLL(ctypes.util.find_library("Xcursor") or "libXcursor.so.1")
            xcursor.XcursorGetTheme.restype = ctypes.c_char_p
            xcursor.XcursorGetTheme.argtypes = [ctypes.c_void_p]
            xcursor.XcursorGetDefaultSize.argtypes = [ctypes.c_void_p]
            xcursor.XcursorLibraryLoadImages.restype = ctypes.POINTER(_ThemeCursorImages)
            xcursor.XcursorLibraryLoadImages.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
            xcursor.XcursorImagesDestroy.argtypes = [ctypes.POINTER(_ThemeCursorImages)]
            self._xfixes, self._xcursor = xfixes, xcursor
        return self._xfixes, self._xcursor

    def cursor(self):
        """The cursor the pointer wears now, whichever window set it: (its name as the cursor theme gave it, or ""
        for an unnamed one such as a frame of an animated cursor, and its picture: width, height, hot spot and
        ARGB pixels)."""
        xfixes, _ = self._cursor_libraries()
        image = xfixes.XFixesGetCursorImage(self.display)
        if not image:
            raise RuntimeError("the X server has no XFIXES extension")
        try:
            shown = image.contents
            count = shown.width * shown.height
            pixels = ctypes.cast(shown.pixels, ctypes.POINTER(ctypes.c_ulong))
            picture = (
                shown.width,
                shown.height,
                shown.xhot,
                shown.yhot,
                tuple(pixels[index] & 0xFFFFFFFF for index in range(count)),
            )
            return (shown.name or b"").decode("utf-8", "replace"), picture
        finally:
            self.x11.XFree(image)

    def theme_cursor_pictures(self, name):
        """The pictures (as cursor() gives them) of the frames of the cursor `name` of the display's cursor theme at
        its cursor size: what the pointer shows while a program sets that cursor."""
        _, xcursor = self._cursor_libraries()
        theme = xcursor.XcursorGetTheme(self.display) or b"default"
        images = xcursor.XcursorLibraryLoadImages(name.encode(), theme, xcursor.XcursorGetDefaultSize(self.display))
        if not images:
            return []
        try:
            pictures = []
            for index in range(images.contents.count):
                frame = images.contents.images[index].contents
                pixels = frame.pixels[: frame.width * frame.height]
                pictures.append((frame.width, frame.height, frame.xhot, frame.yhot, tuple(pixels)))
            return pictures
        finally:
            xcursor.XcursorImagesDestroy(images)

    def click(self, window, x, y, button=1):
        """Moves the pointer to (x, y) of `window` and presses and releases `button` there."""
        root_x, root_y = self.position(window, x, y)
        xtest = self._xtest()
        xtest.XTestFakeMotionEvent(self.display, self.x11.XDefaultScreen(self.display), root_x, root_y, 0)
        xtest.XTestFakeButtonEvent(self.display, button, 1, 0)
        xtest.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x11.XFlush(self.display)

    def key(self, name):
        """Presses and releases the key of the key symbol `name` ("Escape", "Tab", "a")."""
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        if not code:
            raise RuntimeError("no key for %r on the server's keyboard map" % name)
        xtest = self._xtest()
        xtest.XTestFakeKeyEvent(self.display, code, 1, 0)
        xtest.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)

    def damaged_rectangles(self, window, count, timeout):
        """The next `count` rectangles (x, y, width, height) of `window` that the server reports drawn over, as
        they come; fewer when `timeout` seconds pass first. (The whole window, which the server reports once as
        the watch starts, is left out.)"""
        damage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
        damage.XDamageQueryExtension.argtypes = [
            ctypes.c_void_p,
            ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_int),
        ]
        damage.XDamageCreate.restype = ctypes.c_ulong
        damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        damage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not damage.XDamageQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        handle = damage.XDamageCreate(self.display, window, _DAMAGE_REPORT_RAW_RECTANGLES)
        self.x11.XSync(self.display, 0)
        found, event, started = [], _Event(), False
        deadline = time.monotonic() + timeout
        try:
            while len(found) < count:
                if not self.x11.XPending(self.display):
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    select.select([self.x11.XConnectionNumber(self.display)], [], [], left)
                    continue
                self.x11.XNextEvent(self.display, ctypes.byref(event))
                if event.type == event_base.value + _DAMAGE_NOTIFY and event.damage.damage == handle:
                    area, whole = event.damage.area, event.damage.geometry
                    if not started and (area.x, area.y, area.width, area.height) == (0, 0, whole.width, whole.height):
                        started = True
                        continue
                    started = True
                    found.append((area.x, area.y, area.width, area.height))
        finally:
            damage.XDamageDestroy(self.display, handle)
            self.x11.XSync(self.display, 0)
        return found
