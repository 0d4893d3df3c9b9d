#!/usr/bin/env python3
"""A raw RFC 6455 server that lets a lobby client connect and then ends each
connection one way, for the tests of how the client and the launcher meet a
server that will not keep them: written from RFC 6455 alone, apart from the
client and from the lobby test service.

  raw_lobby_server.py MODE [--port P] [--log FILE] [--lifetime S]

Account requests (/auth/) get 503: this server offers no sign-in.

Modes (every one answers the Upgrade with 101 first):
  close       closes the TCP connection at once, without a close frame
  policy      sends a close frame 1008 "banned" (a policy refusal), then closes
  bad_text    sends a text frame that is not UTF-8 (the client fails it, 1007)
  big_list    says welcome, then sends a 70,000-byte text message (over the
              client's cap, 1009)
  silent      says welcome and a room list, then never sends anything again
              and answers nothing (a path that died), until the client goes
  odd_rooms   says welcome and lists rooms a server should not send: a name
              with a line break and a terminal colour sequence, a room with
              no id, one of 2,147,483,648 players in no seats, and one plain
              room (for the client's game, read from its list request)

It prints "PORT <n>" once it listens. Each connection is one line of --log:
{"conn": n, "at": seconds since the start, "mode": ..., "client_close": code or
null, "end": "eof" | "reset" | "timeout"}.
"""
import argparse
import base64
import hashlib
import json
import socket
import struct
import sys
import threading
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, n)
    return head + payload


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


def client_texts(buf):
    """The texts of the whole masked text frames in buf."""
    out, at = [], 0
    while len(buf) - at >= 2:
        b0, b1 = buf[at], buf[at + 1]
        n, hdr = b1 & 0x7F, 2
        if n == 126:
            n, hdr = struct.unpack("!H", buf[at + 2:at + 4])[0], 4
        key = buf[at + hdr:at + hdr + 4] if b1 & 0x80 else b""
        hdr += len(key)
        if len(buf) - at < hdr + n:
            break
        payload = bytes(c ^ key[i % 4] for i, c in enumerate(buf[at + hdr:at + hdr + n])) if key else buf[at + hdr:at + hdr + n]
        if b0 & 0x0F == 1:
            out.append(payload.decode("utf-8", "replace"))
        at += hdr + n
    return out


def odd_rooms(conn):
    """Waits for the client's list request, then says welcome and lists the odd rooms."""
    got = b""
    ask = None
    while ask is None:
        chunk = conn.recv(65536)
        if not chunk:
            return got
        got += chunk
        for text in client_texts(got):
            try:
                msg = json.loads(text)
            except ValueError:
                continue
            if msg.get("op") == "list":
                ask = msg
    game = {"game_name": ask.get("game_name", ""), "game_version": ask.get("game_version", "dev")}
    rows = [dict(game, lobby_id="R1", name="Two\nlines \u001b[31mred\u001b[0m room", player_count=1, max_slots=4),
            dict(game, lobby_id="", name="A room with no id", player_count=1, max_slots=2),
            dict(game, lobby_id="R3", name="Too many", player_count=2147483648, max_slots=0),
            dict(game, lobby_id="R4", name="Plain room", player_count=2, max_slots=2)]
    conn.sendall(frame(1, b'{"op":"welcome","player_id":"p1"}'))
    conn.sendall(frame(1, json.dumps({"op": "lobby_list", "lobbies": rows, "players": []}).encode()))
    return got


def client_close_code(buf):
    """The status code of the first masked close frame in buf, or None."""
    at = 0
    while len(buf) - at >= 2:
        b0, b1 = buf[at], buf[at + 1]
        n, hdr = b1 & 0x7F, 2
        if n == 126:
            n, hdr = struct.unpack("!H", buf[at + 2:at + 4])[0], 4
        elif n == 127:
            n, hdr = struct.unpack("!Q", buf[at + 2:at + 10])[0], 10
        key = buf[at + hdr:at + hdr + 4] if b1 & 0x80 else b""
        hdr += len(key)
        if len(buf) - at < hdr + n:
            return None
        payload = bytes(c ^ key[i % 4] for i, c in enumerate(buf[at + hdr:at + hdr + n])) if key else buf[at + hdr:at + hdr + n]
        if b0 & 0x0F == 8:
            return struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
        at += hdr + n
    return None


def serve(conn, n, mode, started, log, lock):
    at = round(time.monotonic() - started, 3)
    end, got = "timeout", b""
    try:
        head = read_head(conn)
        if head is None:
            return
        if head.split(b" ", 2)[1].startswith(b"/auth/"):
            # No accounts here: the sign-in start's 503 says so.
            conn.sendall(b"HTTP/1.1 503 No\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
            end = "account request"
            return
        key = ""
        for line in head.decode("latin-1").split("\r\n"):
            k, _, v = line.partition(":")
            if k.strip().lower() == "sec-websocket-key":
                key = v.strip()
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
        if mode == "close":
            end = "closed here"
            return
        if mode == "policy":
            conn.sendall(frame(8, struct.pack("!H", 1008) + b"banned"))
        elif mode == "bad_text":
            conn.sendall(frame(1, b'{"op":"welcome","player_id":"\xff"}'))
        elif mode == "odd_rooms":
            got = odd_rooms(conn)
        elif mode in ("big_list", "silent"):
            conn.sendall(frame(1, b'{"op":"welcome","player_id":"p%d"}' % n))
            if mode == "big_list":
                pad = b"x" * (70000 - 40)
                conn.sendall(frame(1, b'{"op":"lobby_list","pad":"' + pad + b'"}'))
            else:
                conn.sendall(frame(1, b'{"op":"lobby_list","lobbies":[],"players":[]}'))
        conn.settimeout(600 if mode == "silent" else 30)
        while True:
            if mode == "silent":
                time.sleep(3600)  # never reads, never answers
            chunk = conn.recv(65536)
            if not chunk:
                end = "eof"
                break
            got += chunk
    except ConnectionResetError:
        end = "reset"
    except socket.timeout:
        end = "timeout"
    finally:
        conn.close()
        with lock:
            log.write(json.dumps({"conn": n, "at": at, "mode": mode, "client_close": client_close_code(got),
                                  "end": end}) + "\n")
            log.flush()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["close", "policy", "bad_text", "big_list", "silent", "odd_rooms"])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--log", default="/dev/stdout")
    p.add_argument("--lifetime", type=float, default=600)
    a = p.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(16)
    srv.settimeout(0.5)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    log = open(a.log, "a")
    lock = threading.Lock()
    started = time.monotonic()
    n = 0
    while time.monotonic() - started < a.lifetime:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        n += 1
        threading.Thread(target=serve, args=(conn, n, a.mode, started, log, lock), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
    sys.exit(0)
