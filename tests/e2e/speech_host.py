# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
"""A speech service for a device, as speech-dispatcher is one: it answers
the SSIP commands a client sends on the socket given as the first argument
and, instead of speaking, appends each spoken message as one line to the
file given as the second argument (a screen reader user hears what a test
reads there). Writes <record>.ready once it listens."""

import os
import socket
import sys
import threading

path, record = sys.argv[1], sys.argv[2]
lock = threading.Lock()


def serve(connection):
    buffer = b""
    message = None
    with connection:
        while True:
            data = connection.recv(4096)
            if not data:
                return
            buffer += data
            while b"\r\n" in buffer:
                line, buffer = buffer.split(b"\r\n", 1)
                if message is not None:
                    if line == b".":
                        with lock, open(record, "a") as out:
                            out.write(" ".join(message) + "\n")
                        message = None
                        connection.sendall(b"225-1\r\n225 OK MESSAGE QUEUED\r\n")
                    else:
                        message.append((line[1:] if line.startswith(b"..") else line).decode("utf-8", "replace"))
                elif line.upper() == b"SPEAK":
                    message = []
                    connection.sendall(b"230 OK RECEIVING DATA\r\n")
                elif line.upper().startswith(b"QUIT"):
                    connection.sendall(b"231 HAPPY HACKING\r\n")
                    return
                else:
                    connection.sendall(b"208 OK\r\n")


os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(4)
open(record, "a").close()
with open(record + ".ready", "w") as out:
    out.write("ready\n")
while True:
    client, _ = server.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
