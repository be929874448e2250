"""A Secret Service that takes every call and never answers: the name org.freedesktop.secrets on the session
bus, whose methods are accepted and left pending for ever (as a keyring that waits on an unlock prompt nobody
sees). Runs until it is killed; tests/support/secret_service.sh starts it in its "silent" mode."""

from gi.repository import Gio, GLib

INTERFACES = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>
"""

pending = []  # every call ever made, never answered


def on_call(connection, sender, path, interface, method, parameters, invocation):
    pending.append(invocation)


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    connection.register_object("/org/freedesktop/secrets", node.interfaces[0], on_call, None, None)
    Gio.bus_own_name_on_connection(connection, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
