# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
"""Names the shared accessibility bus on a device's own session bus, as the
desktop's bus launcher does on its bus: org.a11y.Bus answers GetAddress with
the address given as the first argument, and org.a11y.Status says
accessibility is on. So programs on separate session buses all reach the one
accessibility bus the driver reads. Writes the file given as the second
argument once the name is owned."""

import sys

from gi.repository import Gio, GLib

BUS = """
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="readwrite"/>
    <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
  </interface>
</node>
"""

address, ready = sys.argv[1], sys.argv[2]


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "GetAddress":
        invocation.return_value(GLib.Variant("(s)", (address,)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get(connection, sender, path, interface, name):
    return GLib.Variant("b", True)


def on_set(connection, sender, path, interface, name, value):
    return True


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(BUS)
    for interface in node.interfaces:
        connection.register_object("/org/a11y/bus", interface, on_call, on_get, on_set)


def on_name(connection, name):
    with open(ready, "w") as out:
        out.write("ready\n")


Gio.bus_own_name(Gio.BusType.SESSION, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *_: sys.exit(1))
GLib.MainLoop().run()
