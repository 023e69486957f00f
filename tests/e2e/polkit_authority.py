# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
"""A polkit authority that approves, as polkitd does once the owner has
typed their password: it owns org.freedesktop.PolicyKit1 on the bus at the
address given as the first argument, lists the program's owner-check
action, answers every check of that action as authorised without a prompt,
and appends one line per check ("<action> <pid>") to the file given as the
second argument, so the driver sees that the program asked. Writes
<record>.ready once it owns the name."""

import sys

from gi.repository import Gio, GLib

address, record = sys.argv[1], sys.argv[2]
ACTION = "com.elvarin.desktop.verify-owner"
AUTHORITY = """
<node>
  <interface name="org.freedesktop.PolicyKit1.Authority">
    <method name="EnumerateActions">
      <arg type="s" direction="in"/>
      <arg type="a(ssssssuuua{ss})" direction="out"/>
    </method>
    <method name="CheckAuthorization">
      <arg type="(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="a{ss}" direction="in"/>
      <arg type="u" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="(bba{ss})" direction="out"/>
    </method>
    <method name="CancelCheckAuthorization">
      <arg type="s" direction="in"/>
    </method>
  </interface>
</node>
"""
# implicit authorisations: auth_self for any, inactive and active sessions
AUTH_SELF = 3


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "EnumerateActions":
        action = (ACTION, "Verify that it is you", "Confirm it's you to continue.", "Elvarin", "", "",
                  AUTH_SELF, AUTH_SELF, AUTH_SELF, {})
        invocation.return_value(GLib.Variant("(a(ssssssuuua{ss}))", ([action],)))
    elif method == "CheckAuthorization":
        (kind, subject), action_id, _, _, _ = parameters.unpack()
        pid = subject.get("pid", 0) if kind == "unix-process" else 0
        with open(record, "a") as out:
            out.write(f"{action_id} {pid}\n")
        invocation.return_value(GLib.Variant("((bba{ss}))", ((action_id == ACTION and pid > 0, False, {}),)))
    else:
        # Every check is answered at once, so none is left to withdraw.
        invocation.return_value(None)


connection = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
node = Gio.DBusNodeInfo.new_for_xml(AUTHORITY)
connection.register_object("/org/freedesktop/PolicyKit1/Authority", node.interfaces[0], on_call, None, None)


def on_name(connection, name):
    open(record, "a").close()
    with open(record + ".ready", "w") as out:
        out.write("ready\n")


Gio.bus_own_name_on_connection(connection, "org.freedesktop.PolicyKit1", Gio.BusNameOwnerFlags.NONE, on_name,
                               lambda *_: sys.exit(1))
GLib.MainLoop().run()
