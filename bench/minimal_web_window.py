#!/usr/bin/python3
"""A minimal WebKitGTK window for WebKitWebDriver (started as its browser, with --automation): one web view in a
window of the application's size, drawn as the application draws it on a machine without a graphics adapter (no
accelerated compositing; --compositing keeps the engine's own choice). The like-for-like
baseline of bench/style_preview_cost.py."""
import gi

import bench_args

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2

WIDTH, HEIGHT = 1200, 800  # the application's window at its start


def main():
    parser = bench_args.parser(__doc__)
    parser.add_argument("--automation", action="store_true", help="let WebKitWebDriver drive it")
    parser.add_argument("--compositing", action="store_true", help="the engine's own choice of compositing")
    # WebKitWebDriver passes on arguments of its own to the browser it starts.
    args, _ = parser.parse_known_args()
    automation = args.automation
    context = WebKit2.WebContext.get_default()
    window = Gtk.Window()
    window.set_default_size(WIDTH, HEIGHT)
    view = WebKit2.WebView(web_context=context, is_controlled_by_automation=automation)
    if not args.compositing:
        view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)

    def started(_context, session):
        session.connect("create-web-view", lambda _session: view)

    if automation:
        context.set_automation_allowed(True)
        context.connect("automation-started", started)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
