#!/usr/bin/env python3
"""Lobby test service: a small stand-in for the online lobby service.

Speaks the lobby's envelope (one JSON object with an "op" per WebSocket text
frame) over ws:// or wss://, and the account endpoints under /auth/ as plain
HTTP on the same port. Written from the message descriptions, apart from the
client (accounts: lobby_service_accounts.py; automatch and its UDP probe echo:
lobby_service_automatch.py). It listens on an ephemeral loopback port, prints "PORT <n>" on its
standard output once it listens, and exits by itself after --lifetime seconds.

Modes:
  normal   rooms, seats, chat, signals, TURN credentials, automatch, reports.
  script   (--script FILE) the first connection is driven by a list of raw
           steps: answer the upgrade (any status, a good, bad or missing accept,
           bytes in the same segment, oversize heads), send raw frames (masked,
           64-bit lengths, reserved bits, fragments, close, ping), read and
           record the client's frames, and how the client closed (a clean end
           of stream or a reset).

Rooms (--seed-rooms N) can be listed from the start: N open rooms, each held
by a stand-in host that never speaks, shown to every game and version that
asks. --port P listens on a given port (a test that stops the service and
starts it again keeps its address); the default is an ephemeral one; --host H
listens on another address than loopback (a test's network namespace). SIGUSR1
closes every WebSocket with 1012 "server restarting" and ends the service, as
a server going down for a restart would.

Hooks (--hook JSON, repeatable) act on messages the service sends:
  {"op": "pong", "action": "drop"}
  {"op": "welcome", "action": "delay", "ms": 300}
  {"op": "welcome", "action": "delay", "until_file": PATH}   (until the test makes PATH)
  {"op": "turn_credentials", "action": "hold"}     (sent after the client's next message)
  {"op": "lobby_list", "action": "close_mid_frame"}

Every message received from a client is appended to --transcript as one JSON
line {"conn": n, "msg": {...}} (script mode: {"conn": n, "opcode": k, "text": ...}).
"""
import argparse
import asyncio
import base64
import hashlib
import json
import os
import secrets
import signal
import ssl
import struct
import sys
import time

from websockets.frames import Frame, Opcode
from websockets.server import ServerConnection

from lobby_service_accounts import Accounts
from lobby_service_automatch import Automatch, ProbeEcho

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Service:
    def __init__(self, args):
        self.args = args
        self.next_conn = 1
        self.next_room = 1
        self.next_mid = 1
        self.clients = {}      # conn id -> Client
        self.rooms = {}        # lobby id -> Room
        self.accounts = Accounts(args)
        self.automatch = Automatch(self, args)
        self.hooks = [json.loads(h) for h in (args.hook or [])]
        self.transcript = open(args.transcript, "a", buffering=1) if args.transcript else None
        for i in range(args.seed_rooms):
            stand_in = Client(self, 0, None, None)
            stand_in.player_id = "seed%d" % (i + 1)
            stand_in.display_name = "Seed host %d" % (i + 1)
            stand_in.closed = True   # nothing is ever sent to it
            lobby_id = "S%d" % (i + 1)
            room = Room(lobby_id, stand_in, {"name": "Room %d" % (i + 1), "max_slots": 4})
            room.seeded = True
            self.rooms[lobby_id] = room

    def record(self, entry):
        if self.transcript:
            self.transcript.write(json.dumps(entry) + "\n")


def observed_endpoint(client, bind):
    """The address a player is seen from, with the port of its announced bind
    (loopback here: every test client connects over 127.0.0.1)."""
    bind = str(bind or "")
    port = bind.rsplit(":", 1)[-1] if ":" in bind else ""
    if not port.isdigit() or not 1 <= int(port) <= 65535:
        return ""
    return "127.0.0.1:%s" % port


class Room:
    def __init__(self, lobby_id, host, msg):
        self.lobby_id = lobby_id
        self.name = str(msg.get("name") or "room")
        self.game_name = host.game_name
        self.game_version = str(msg.get("game_version") or host.game_version or "dev")
        self.password = str(msg.get("password") or "")
        self.max_slots = int(msg.get("max_slots") or 2)
        self.allow_spectators = bool(msg.get("allow_spectators", False))
        self.max_spectators = int(msg.get("max_spectators") or 0)
        self.caps = msg.get("match_caps") if isinstance(msg.get("match_caps"), dict) else None
        self.host = host
        self.seeded = False
        self.host_endpoint = str(msg.get("host_endpoint") or msg.get("bind_endpoint") or
                                 observed_endpoint(host, msg.get("host_bind")) or "127.0.0.1:7778")
        self.guest_endpoint = ""
        self.session_id = secrets.randbelow(1 << 30) + 1
        self.members = [host]
        host.slot = 0
        host.spectator = False


class Client:
    def __init__(self, service, conn_id, writer, ws):
        self.service = service
        self.id = conn_id
        self.player_id = "p%d" % conn_id
        self.writer = writer
        self.ws = ws
        self.display_name = ""
        self.game_name = ""
        self.game_version = ""
        self.session = ""
        self.account = ""      # the signed-in account's player id, from the hello's session
        self.room = None
        self.slot = -1
        self.spectator = False
        self.ready = False
        self.path = ""
        self.mod_offer = []
        self.held = []
        self.closed = False

    # Sending, with the hooks.
    async def send(self, obj):
        if self.closed:
            return
        op = obj.get("op")
        for hook in self.service.hooks:
            if hook.get("op") != op:
                continue
            action = hook.get("action")
            if action == "drop":
                return
            if action == "delay":
                if "until_file" in hook:
                    while not os.path.exists(hook["until_file"]):
                        await asyncio.sleep(0.05)
                else:
                    await asyncio.sleep(hook.get("ms", 100) / 1000.0)
            if action == "hold":
                self.held.append(obj)
                return
            if action == "close_mid_frame":
                self.ws.send_text(json.dumps(obj).encode())
                data = b"".join(self.ws.data_to_send())
                self.writer.write(data[: max(1, len(data) // 2)])
                await self.writer.drain()
                self.writer.close()
                self.closed = True
                return
        self.ws.send_text(json.dumps(obj).encode())
        await self.flush()

    async def flush(self):
        for chunk in self.ws.data_to_send():
            if chunk:
                self.writer.write(chunk)
        try:
            await self.writer.drain()
        except ConnectionError:
            self.closed = True

    async def release_held(self):
        held, self.held = self.held, []
        for obj in held:
            self.ws.send_text(json.dumps(obj).encode())
        if held:
            await self.flush()


def member_row(m):
    row = {"slot": m.slot, "player_id": m.player_id, "display_name": m.display_name,
           "ready": m.ready, "country": "", "path": m.path, "path_fresh": bool(m.path)}
    if m.mod_offer:
        row["mod_offer"] = {"pkgs": m.mod_offer}
    return row


def room_state(room, extra=None):
    seats = sorted([m for m in room.members if not m.spectator], key=lambda m: m.slot)
    watchers = [m for m in room.members if m.spectator]
    seated_ready = all(m.ready for m in seats) and len(seats) >= 2
    state = {"lobby_id": room.lobby_id, "host_endpoint": room.host_endpoint,
             "guest_endpoint": room.guest_endpoint, "host_player_id": room.host.player_id,
             "player_count": len(seats), "max_slots": room.max_slots, "session_id": room.session_id,
             "all_ready": seated_ready, "allow_spectators": room.allow_spectators,
             "max_spectators": room.max_spectators, "spectator_count": len(watchers),
             "spectator_slot_base": 64, "slots": [member_row(m) for m in seats],
             "spectators": [member_row(m) for m in watchers]}
    if room.caps is not None:
        state["match_caps"] = room.caps
    if extra:
        state.update(extra)
    return state


async def broadcast_update(room):
    for m in list(room.members):
        await m.send(dict(room_state(room), op="lobby_update"))


def missing_mods(room, client):
    plan = (room.caps or {}).get("mod_plan") or []
    have = {(p.get("id"), p.get("ver")) for p in client.mod_offer if isinstance(p, dict)}
    return [p for p in plan if isinstance(p, dict) and (p.get("id"), p.get("ver")) not in have]


def leave_room(service, client):
    room = client.room
    if not room:
        return None
    room.members = [m for m in room.members if m is not client]
    client.room = None
    client.slot = -1
    client.ready = False
    if room.host is client or not room.members:
        service.rooms.pop(room.lobby_id, None)
        return ("closed", room)
    return ("left", room)


async def handle_message(service, client, msg):
    op = msg.get("op")
    room = client.room
    s = service
    if op == "hello":
        client.display_name = str(msg.get("display_name") or "")
        client.game_name = str(msg.get("game_name") or "")
        client.session = str(msg.get("session") or "")
        client.account = s.accounts.player_of_session(client.session)
    elif op == "list":
        game = msg.get("game_name")
        version = msg.get("game_version")
        lobbies = []
        for r in s.rooms.values():
            if r.seeded:
                r.game_name, r.game_version = game or r.game_name, version or r.game_version
            if game and r.game_name != game:
                continue
            if version and r.game_version != version:
                continue
            kind = 256 if (r.caps or {}).get("match_live") else 0
            lobbies.append({"lobby_id": r.lobby_id, "name": r.name, "game_name": r.game_name,
                            "game_version": r.game_version, "player_count": len(r.members),
                            "max_slots": r.max_slots, "has_password": bool(r.password),
                            "host_country": "", "allow_spectators": r.allow_spectators,
                            "max_spectators": r.max_spectators, "spectator_count": 0,
                            "lobby_kind": kind, "host_rtt_ms": 20})
        players = [{"display_name": c.display_name, "country": "", "game_name": c.game_name,
                    "lobby_id": c.room.lobby_id if c.room else "",
                    "lobby_name": c.room.name if c.room else "",
                    "hosting": bool(c.room and c.room.host is c), "tag": "", "account": ""}
                   for c in s.clients.values() if c.display_name]
        await client.send({"op": "lobby_list", "lobbies": lobbies, "players": players})
    elif op == "ping":
        await client.send({"op": "pong"})
    elif op == "get_turn_credentials":
        if s.args.turn_password:
            await client.send({"op": "turn_credentials", "ok": True, "stun_host": "127.0.0.1",
                               "stun_port": s.args.stun_port, "turn_host": "127.0.0.1",
                               "turn_port": s.args.turn_port, "username": "%d:%s" % (int(time.time()) + 600, client.player_id),
                               "password": s.args.turn_password, "ttl_secs": 600})
        else:
            await client.send({"op": "turn_credentials", "ok": False, "error": "turn_disabled"})
    elif op == "create":
        if room:
            leave_room(s, client)
        lobby_id = "L%d" % s.next_room
        s.next_room += 1
        room = Room(lobby_id, client, msg)
        s.rooms[lobby_id] = room
        client.room = room
        client.ready = False
        await client.send(dict(room_state(room), op="created", local_slot=0))
    elif op == "join":
        target = s.rooms.get(str(msg.get("lobby_id") or ""))
        offer = (msg.get("mod_offer") or {}).get("pkgs") if isinstance(msg.get("mod_offer"), dict) else None
        client.mod_offer = offer if isinstance(offer, list) else []
        if not target:
            await client.send({"op": "error", "code": "no_such_lobby"})
            return
        if target.password and str(msg.get("password") or "") != target.password:
            await client.send({"op": "error", "code": "bad_password"})
            return
        spectate = bool(msg.get("spectate", False))
        seats = [m for m in target.members if not m.spectator]
        if not spectate and len(seats) >= target.max_slots:
            await client.send({"op": "error", "code": "lobby_full"})
            return
        missing = missing_mods(target, client)
        if missing:
            await client.send({"op": "need_mods", "mods": missing, "can_transfer": True,
                               "lobby_id": target.lobby_id, "host_player_id": target.host.player_id})
            return
        if room:
            leave_room(s, client)
        used = {m.slot for m in target.members}
        if spectate:
            client.spectator = True
            client.slot = next(i for i in range(64, 68) if i not in used)
        else:
            client.spectator = False
            client.slot = next(i for i in range(target.max_slots) if i not in used)
        client.ready = False
        seen = observed_endpoint(client, msg.get("guest_bind"))
        if seen and not spectate:
            target.guest_endpoint = seen
        target.members.append(client)
        client.room = target
        await client.send(dict(room_state(target), op="joined", local_slot=client.slot))
        for m in target.members:
            if m is not client:
                await m.send(dict(room_state(target), op="lobby_update"))
    elif op == "set_ready":
        if not room:
            await client.send({"op": "error", "code": "not_in_lobby"})
            return
        client.ready = bool(msg.get("ready", False))
        offer = msg.get("mod_offer")
        if isinstance(offer, dict) and isinstance(offer.get("pkgs"), list):
            client.mod_offer = offer["pkgs"]
        await broadcast_update(room)
    elif op == "set_match_caps":
        if not room or room.host is not client:
            await client.send({"op": "error", "code": "not_host"})
            return
        if isinstance(msg.get("match_caps"), dict):
            room.caps = msg["match_caps"]
        await broadcast_update(room)
    elif op == "start":
        if not room or room.host is not client:
            await client.send({"op": "error", "code": "not_host"})
            return
        if isinstance(msg.get("match_caps"), dict):
            room.caps = msg["match_caps"]
        seats = [m for m in room.members if not m.spectator]
        if len(seats) < 2 or not all(m.ready for m in seats):
            await client.send({"op": "error", "code": "not_all_ready"})
            return
        caps = room.caps or {}
        transport = s.args.launch_transport
        relay = s.args.relay_endpoint
        extra = {"transport": transport, "relay_endpoint": relay,
                 "relay_via": caps.get("relay_via", ""), "host_spectates": False}
        for m in list(room.members):
            await m.send(dict(room_state(room, extra), op="launch"))
    elif op == "leave":
        result = leave_room(s, client)
        await client.send({"op": "left"})
        if result:
            kind, r = result
            for m in list(r.members):
                if kind == "closed":
                    m.room = None
                    await m.send({"op": "lobby_closed"})
                else:
                    await m.send(dict(room_state(r), op="lobby_update"))
    elif op == "kick":
        if not room or room.host is not client:
            await client.send({"op": "error", "code": "not_host"})
            return
        target = next((m for m in room.members if m.player_id == msg.get("player_id")), None)
        if not target or target is client:
            await client.send({"op": "error", "code": "no_such_player"})
            return
        leave_room(s, target)
        await target.send({"op": "kicked"})
        await broadcast_update(room)
    elif op in ("move", "seat_move"):
        if not room:
            return
        to = int(msg.get("to_slot", msg.get("slot", -1)))
        if 0 <= to < room.max_slots and all(m.slot != to for m in room.members):
            client.slot = to
            client.spectator = False
            await broadcast_update(room)
        else:
            await client.send({"op": "error", "code": "slot_taken"})
    elif op in ("seat_swap", "seat_swap_request"):
        target = next((m for m in (room.members if room else []) if m.player_id == msg.get("target_player_id")), None)
        if not target:
            await client.send({"op": "error", "code": "no_such_player"})
            return
        await target.send({"op": "seat_swap_ask", "asker_player_id": client.player_id,
                           "asker_name": client.display_name, "from_slot": client.slot})
    elif op == "seat_swap_answer":
        asker = next((m for m in (room.members if room else []) if m.player_id == msg.get("asker_player_id")), None)
        if not asker:
            return
        accept = bool(msg.get("accept", False))
        if accept:
            asker.slot, client.slot = client.slot, asker.slot
        await asker.send({"op": "seat_swap_result", "accept": accept})
        if accept:
            await broadcast_update(room)
    elif op == "signal":
        if not room:
            await client.send({"op": "error", "code": "not_in_lobby"})
            return
        out = {"op": "signal", "type": msg.get("type", 0), "flag": msg.get("flag", 0),
               "text": msg.get("text", ""), "from_player_id": client.player_id,
               "lobby_id": room.lobby_id, "to_player_id": msg.get("to_player_id", "")}
        to = msg.get("to_player_id") or ""
        for m in list(room.members):
            if m is client or (to and m.player_id != to):
                continue
            await m.send(out)
    elif op == "probe_signal":
        if s.args.no_probe_signal:
            await client.send({"op": "error", "code": "unknown_op", "detail": "probe_signal"})
            return
        target_room = s.rooms.get(str(msg.get("lobby_id") or ""))
        to = msg.get("to_player_id") or ""
        dest = None
        if to:
            dest = next((c for c in s.clients.values() if c.player_id == to), None)
        elif target_room:
            dest = target_room.host
        if dest:
            await dest.send({"op": "probe_signal", "lobby_id": msg.get("lobby_id", ""),
                             "type": msg.get("type", 0), "flag": msg.get("flag", 0),
                             "text": msg.get("text", ""), "from_player_id": client.player_id})
    elif op in ("chat", "server_chat"):
        text = str(msg.get("text") or "")[:255]
        mid = "m%d" % s.next_mid
        s.next_mid += 1
        line = {"op": op, "text": text, "from": client.display_name, "from_player_id": client.player_id,
                "from_account": "", "mid": mid}
        targets = (room.members if room else []) if op == "chat" else list(s.clients.values())
        for m in list(targets):
            await m.send(line)
    elif op == "set_host_endpoint":
        if room and room.host is client:
            room.host_endpoint = str(msg.get("host_endpoint") or room.host_endpoint)
            await broadcast_update(room)
    elif op == "path_report":
        client.path = str(msg.get("path") or "")[:7]
        if room:
            await broadcast_update(room)
    elif op == "set_blocks":
        # The accounts this player blocks (kept; the service sends no answer).
        accounts = msg.get("accounts")
        client.blocks = [str(a)[:39] for a in accounts[:256]] if isinstance(accounts, list) else []
    elif op in ("chat_report", "desync_report", "report"):
        await client.send({"op": "report_ok", "kind": op})
    elif await s.automatch.handle(client, op, msg, lambda clients, rs: automatch_room(s, clients, rs)):
        pass
    else:
        await client.send({"op": "error", "code": "unknown_op", "detail": str(op)[:31]})


async def automatch_room(service, clients, ruleset):
    """Both sides accepted: a room of two, the first as host, entered by joined."""
    host, guest = clients
    lobby_id = "L%d" % service.next_room
    service.next_room += 1
    room = Room(lobby_id, host, {"name": "automatch " + ruleset["label"], "max_slots": 2,
                                 "match_caps": ruleset.get("match_caps")})
    service.rooms[lobby_id] = room
    host.room = guest.room = room
    guest.slot = 1
    guest.spectator = False
    room.members.append(guest)
    for m in (host, guest):
        m.ready = False
        await m.send(dict(room_state(room), op="joined", local_slot=m.slot))


async def read_head(reader):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = await reader.read(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data


async def serve_http(service, reader, writer, head):
    line, _, rest = head.partition(b"\r\n")
    parts = line.decode("latin-1").split(" ")
    path = parts[1] if len(parts) > 1 else "/"
    headers_raw, _, body = rest.partition(b"\r\n\r\n")
    length = 0
    for h in headers_raw.decode("latin-1").split("\r\n"):
        k, _, v = h.partition(":")
        if k.strip().lower() == "content-length":
            length = int(v.strip() or 0)
    while len(body) < length:
        chunk = await reader.read(length - len(body))
        if not chunk:
            break
        body += chunk
    try:
        parsed = json.loads(body or b"{}")
    except ValueError:
        parsed = {}
    body_obj = parsed if isinstance(parsed, dict) else {}
    service.record({"http": path, "body": body_obj})
    status, answer = service.accounts.answer(path, body_obj)
    payload = json.dumps(answer).encode()
    writer.write(b"HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n" % (status, len(payload)) + payload)
    await writer.drain()
    writer.close()


async def handle_ws(service, reader, writer, head):
    ws = ServerConnection(max_size=1 << 20)
    ws.receive_data(head)
    events = ws.events_received()
    if not events:
        writer.close()
        return
    ws.send_response(ws.accept(events[0]))
    conn_id = service.next_conn
    service.next_conn += 1
    client = Client(service, conn_id, writer, ws)
    service.clients[conn_id] = client
    await client.flush()
    try:
        await client.send({"op": "welcome", "player_id": client.player_id})
        while not client.closed:
            data = await reader.read(65536)
            if not data:
                ws.receive_eof()
                break
            ws.receive_data(data)
            for ev in ws.events_received():
                if isinstance(ev, Frame) and ev.opcode == Opcode.TEXT:
                    try:
                        msg = json.loads(ev.data.decode("utf-8"))
                    except ValueError:
                        service.record({"conn": conn_id, "bad": ev.data[:200].decode("utf-8", "replace")})
                        continue
                    if not isinstance(msg, dict):
                        continue
                    service.record({"conn": conn_id, "msg": msg})
                    await client.release_held()
                    await handle_message(service, client, msg)
                elif isinstance(ev, Frame):
                    service.record({"conn": conn_id, "opcode": int(ev.opcode), "hex": ev.data.hex()})
            await client.flush()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        client.closed = True
        await service.automatch.drop(client, notify=False)
        result = leave_room(service, client)
        service.clients.pop(conn_id, None)
        if result:
            kind, r = result
            for m in list(r.members):
                if kind == "closed":
                    m.room = None
                    await m.send({"op": "lobby_closed"})
                else:
                    await m.send(dict(room_state(r), op="lobby_update"))
        try:
            writer.close()
        except Exception:
            pass


# Script mode: raw bytes.
def raw_frame(desc):
    opcode = int(desc.get("opcode", 1))
    if "hex" in desc:
        payload = bytes.fromhex(desc["hex"])
    else:
        payload = desc.get("text", "").encode("utf-8")
    first = (0x80 if desc.get("fin", True) else 0) | (int(desc.get("rsv", 0)) & 7) << 4 | opcode
    masked = bool(desc.get("masked", False))
    n = len(payload)
    if desc.get("len64") or n > 65535:
        head = struct.pack("!BBQ", first, (0x80 if masked else 0) | 127, n)
    elif n > 125:
        head = struct.pack("!BBH", first, (0x80 if masked else 0) | 126, n)
    else:
        head = struct.pack("!BB", first, (0x80 if masked else 0) | n)
    if masked:
        key = os.urandom(4)
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        head += key
    return head + payload


def parse_client_frames(buf):
    """Decodes whole client frames from buf; returns (frames, rest)."""
    frames = []
    while len(buf) >= 2:
        b0, b1 = buf[0], buf[1]
        n = b1 & 0x7F
        at = 2
        if n == 126:
            if len(buf) < 4:
                break
            n = struct.unpack("!H", buf[2:4])[0]
            at = 4
        elif n == 127:
            if len(buf) < 10:
                break
            n = struct.unpack("!Q", buf[2:10])[0]
            at = 10
        key = b""
        if b1 & 0x80:
            key = buf[at:at + 4]
            at += 4
        if len(buf) < at + n:
            break
        payload = buf[at:at + n]
        if key:
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        frames.append({"opcode": b0 & 0x0F, "masked": bool(b1 & 0x80), "payload": payload})
        buf = buf[at + n:]
    return frames, buf


async def handle_script(service, reader, writer, head):
    conn_id = service.next_conn
    service.next_conn += 1
    key = ""
    for h in head.decode("latin-1").split("\r\n"):
        k, _, v = h.partition(":")
        if k.strip().lower() == "sec-websocket-key":
            key = v.strip()
    service.record({"conn": conn_id, "request": head.decode("latin-1")})
    good = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    with open(service.args.script) as f:
        steps = json.load(f)
    try:
        await run_script_steps(service, reader, writer, conn_id, good, steps)
    except (ConnectionResetError, BrokenPipeError):
        service.record({"conn": conn_id, "end": "reset"})
        writer.close()


async def run_script_steps(service, reader, writer, conn_id, good, steps):
    pending = b""
    for step in steps:
        if "respond" in step:
            r = step["respond"]
            status = int(r.get("status", 101))
            accept = r.get("accept", "good")
            lines = ["HTTP/1.1 %d %s" % (status, "Switching Protocols" if status == 101 else "Nope"),
                     "Upgrade: websocket", "Connection: Upgrade"]
            if accept == "good":
                lines.append("Sec-WebSocket-Accept: " + good)
            elif accept == "bad":
                lines.append("Sec-WebSocket-Accept: " + base64.b64encode(b"x" * 20).decode())
            if r.get("pad_headers"):
                lines.append("X-Pad: " + "p" * int(r["pad_headers"]))
            data = ("\r\n".join(lines) + "\r\n\r\n").encode()
            for desc in r.get("frames", []):
                data += raw_frame(desc)
            writer.write(data)
        elif "frame" in step:
            writer.write(raw_frame(step["frame"]))
        elif "raw_hex" in step:
            writer.write(bytes.fromhex(step["raw_hex"]))
        elif "half_frame" in step:
            data = raw_frame(step["half_frame"])
            writer.write(data[: len(data) // 2])
        elif "sleep_ms" in step:
            await writer.drain()
            await asyncio.sleep(step["sleep_ms"] / 1000.0)
        elif "read_frames" in step:
            await writer.drain()
            want = int(step["read_frames"])
            deadline = time.monotonic() + step.get("timeout_ms", 3000) / 1000.0
            # "until_text": the step also ends at the first frame whose text
            # holds this, so a test can say when it has seen what came before.
            until = step.get("until_text")
            got = 0
            seen = False
            while got < want and not seen and time.monotonic() < deadline:
                try:
                    chunk = await asyncio.wait_for(reader.read(65536), max(0.01, deadline - time.monotonic()))
                except asyncio.TimeoutError:
                    break
                if not chunk:
                    break
                pending += chunk
                frames, pending = parse_client_frames(pending)
                for fr in frames:
                    got += 1
                    text = fr["payload"].decode("utf-8", "replace")
                    seen = seen or (until is not None and until in text)
                    service.record({"conn": conn_id, "opcode": fr["opcode"], "masked": fr["masked"],
                                    "text": text, "hex": fr["payload"].hex()})
        elif "stall_reading" in step:
            # Stops reading for a while so the client's send buffer fills.
            await asyncio.sleep(step["stall_reading"] / 1000.0)
        elif "read_until_close" in step:
            # Records the client's frames until it closes the connection, and
            # how it closed: "eof" (a FIN: the client shut its side cleanly),
            # "reset" (the client closed with bytes unread, RFC 793's RST) or
            # "timeout".
            await writer.drain()
            deadline = time.monotonic() + step["read_until_close"].get("timeout_ms", 30000) / 1000.0
            end = "timeout"
            while time.monotonic() < deadline:
                try:
                    chunk = await asyncio.wait_for(reader.read(65536), max(0.01, deadline - time.monotonic()))
                except asyncio.TimeoutError:
                    break
                if not chunk:
                    end = "eof"
                    break
                pending += chunk
                frames, pending = parse_client_frames(pending)
                for fr in frames:
                    service.record({"conn": conn_id, "opcode": fr["opcode"], "masked": fr["masked"],
                                    "text": fr["payload"].decode("utf-8", "replace"), "hex": fr["payload"].hex()})
            service.record({"conn": conn_id, "end": end})
        elif "close" in step:
            break
        await writer.drain()
    try:
        await writer.drain()
        writer.close()
    except Exception:
        pass
    service.record({"conn": conn_id, "closed": True})


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lifetime", type=float, default=60.0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--script")
    p.add_argument("--hook", action="append")
    p.add_argument("--transcript")
    p.add_argument("--turn-password", default="")
    p.add_argument("--turn-port", type=int, default=3478)
    p.add_argument("--stun-port", type=int, default=3478)
    p.add_argument("--launch-transport", default="udp")
    p.add_argument("--relay-endpoint", default="")
    p.add_argument("--no-probe-signal", action="store_true")
    p.add_argument("--auth-pending", type=int, default=2)
    p.add_argument("--auth-force", action="append")
    p.add_argument("--auth-account", action="append")
    p.add_argument("--auth-handle-prefix", default="player")
    p.add_argument("--am-accept-secs", type=int, default=15)
    p.add_argument("--am-cooldown", type=int, default=30)
    p.add_argument("--am-need-account", action="store_true")
    p.add_argument("--am-allow-mods", action="store_true")
    p.add_argument("--seed-rooms", type=int, default=0)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--host", default="127.0.0.1")
    args = p.parse_args()
    service = Service(args)
    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)

    async def on_conn(reader, writer):
        try:
            head = await read_head(reader)
            if head is None:
                writer.close()
                return
            path = head.split(b" ", 2)[1] if head.count(b" ") >= 2 else b"/"
            if path.startswith(b"/auth/"):
                await serve_http(service, reader, writer, head)
            elif args.script:
                await handle_script(service, reader, writer, head)
            else:
                await handle_ws(service, reader, writer, head)
        except (ConnectionError, ssl.SSLError, OSError):
            try:
                writer.close()
            except Exception:
                pass

    server = await asyncio.start_server(on_conn, args.host, args.port, ssl=ctx, reuse_address=True)
    restarting = asyncio.Event()

    async def close_all_for_restart():
        for client in list(service.clients.values()):
            if client.closed or client.ws is None:
                continue
            client.ws.send_close(1012, "server restarting")
            await client.flush()
            client.closed = True
            client.writer.close()
        restarting.set()

    loop_now = asyncio.get_running_loop()
    loop_now.add_signal_handler(signal.SIGUSR1, lambda: asyncio.ensure_future(close_all_for_restart()))
    port = server.sockets[0].getsockname()[1]
    service.accounts.port = port
    loop = asyncio.get_event_loop()
    probe_transport, _ = await loop.create_datagram_endpoint(lambda: ProbeEcho(service), local_addr=("127.0.0.1", 0))
    service.automatch.probe_port = probe_transport.get_extra_info("sockname")[1]
    print("PORT %d" % port, flush=True)
    serving = asyncio.ensure_future(server.serve_forever())
    ending = asyncio.ensure_future(restarting.wait())
    await asyncio.wait([serving, ending], timeout=args.lifetime, return_when=asyncio.FIRST_COMPLETED)
    for task in (serving, ending):
        task.cancel()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
    sys.exit(0)
