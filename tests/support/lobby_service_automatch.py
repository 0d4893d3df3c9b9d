"""The lobby test service's automatch: rulesets, the queue, offers with an
answer deadline, accept, decline (with a cooldown), requeue and cancel, and a
UDP echo for the latency probe. Written from the message descriptions, apart
from the client.

Knobs: --am-accept-secs (offer deadline, 15), --am-cooldown (seconds after a
decline, 30), --am-need-account (queueing needs a signed-in session),
--am-allow-mods (queue players with sim-affecting mods too).
"""
import asyncio
import re
import struct

PROBE_MAGIC = 0x7A3C5E11

RULESETS = [
    {"id": "duel-rollback", "label": "Duel (rollback)", "caps_summary": "2 players, delay 2, rollback",
     "game_version": "1.0", "match_caps": {"input_delay": 2, "rollback": True}},
    {"id": "duel-delay", "label": "Duel (delay only)", "caps_summary": "2 players, delay 4",
     "game_version": "1.0", "match_caps": {"input_delay": 4}},
]


class ProbeEcho(asyncio.DatagramProtocol):
    """Answers a probe datagram with the same bytes, when its magic is ours."""

    def __init__(self, service):
        self.service = service
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        self.service.record({"probe": data.hex(), "from": addr[0]})
        if len(data) == 14 and struct.unpack_from("<I", data, 0)[0] == PROBE_MAGIC:
            self.transport.sendto(data, addr)


class Entry:
    def __init__(self, client, ruleset, ticket, rtt):
        self.client = client
        self.ruleset = ruleset
        self.ticket = ticket
        self.rtt = rtt
        self.since = asyncio.get_event_loop().time()


class Offer:
    def __init__(self, ticket, a, b):
        self.ticket = ticket
        self.entries = [a, b]
        self.answers = {}
        self.timer = None


class Automatch:
    def __init__(self, service, args):
        self.service = service
        self.args = args
        self.probe_port = 0
        self.queue = []      # Entry
        self.offers = {}     # ticket -> Offer
        self.cooldowns = {}  # client -> loop time until which queueing is refused
        self.next = 1

    def probe(self):
        return {"endpoint": "127.0.0.1:%d" % self.probe_port, "magic": PROBE_MAGIC, "type": 200}

    def pool(self, ruleset):
        return [{"pool": sum(1 for e in self.queue if e.ruleset == ruleset)}]

    def offer_of(self, client):
        for o in self.offers.values():
            if any(e.client is client for e in o.entries):
                return o
        return None

    async def error(self, client, code, **extra):
        await client.send(dict({"op": "error", "code": code}, **extra))

    async def handle(self, client, op, msg, make_room):
        if op == "automatch_rulesets":
            await client.send({"op": "automatch_rulesets_ok", "game_name": str(msg.get("game_name") or ""),
                               "rulesets": RULESETS, "probe": self.probe()})
        elif op == "automatch_queue":
            await self.enqueue(client, msg, make_room)
        elif op == "automatch_accept":
            await self.answer(client, msg, make_room)
        elif op == "automatch_cancel":
            await self.drop(client, notify=True)
        elif op == "automatch_rtt":
            for e in self.queue:
                if e.client is client:
                    e.rtt = int(msg.get("rtt_ms") or 0)
            await client.send({"op": "automatch_rtt_ok"})
        else:
            return False
        return True

    async def enqueue(self, client, msg, make_room):
        titles = msg.get("titles") if isinstance(msg.get("titles"), list) else []
        title = titles[0] if titles and isinstance(titles[0], dict) else {}
        ruleset = str(title.get("ruleset_id") or "")
        now = asyncio.get_event_loop().time()
        if self.args.am_need_account and not client.account:
            return await self.error(client, "need_account")
        if client.room:
            return await self.error(client, "already_in_lobby")
        if any(e.client is client for e in self.queue) or self.offer_of(client):
            return await self.error(client, "already_queued")
        if self.cooldowns.get(client, 0) > now:
            return await self.error(client, "cooldown", retry_secs=int(self.cooldowns[client] - now + 0.999))
        if ruleset not in [r["id"] for r in RULESETS]:
            return await self.error(client, "unknown_ruleset")
        if not re.fullmatch(r"[0-9a-f]{64}", str(title.get("disc_fp") or "")):
            return await self.error(client, "need_disc_fp")
        if title.get("max_slots") != 2:
            return await self.error(client, "slots_not_pooled")
        if msg.get("mods_enabled") and not self.args.am_allow_mods:
            return await self.error(client, "mods_not_pooled")
        ticket = "q%d" % self.next
        self.next += 1
        self.queue.append(Entry(client, ruleset, ticket, msg.get("rtt_ms")))
        await client.send({"op": "automatch_queued", "ticket_id": ticket, "titles": self.pool(ruleset),
                           "probe": self.probe()})
        await self.status(ruleset)
        await self.pair(ruleset, make_room)

    async def status(self, ruleset):
        now = asyncio.get_event_loop().time()
        for e in self.queue:
            if e.ruleset == ruleset:
                await e.client.send({"op": "automatch_status", "queued_secs": int(now - e.since),
                                     "titles": self.pool(ruleset)})

    async def pair(self, ruleset, make_room):
        waiting = [e for e in self.queue if e.ruleset == ruleset]
        if len(waiting) < 2:
            return
        a, b = waiting[:2]
        self.queue = [e for e in self.queue if e is not a and e is not b]
        ticket = "o%d" % self.next
        self.next += 1
        offer = Offer(ticket, a, b)
        self.offers[ticket] = offer
        label = next(r["label"] for r in RULESETS if r["id"] == ruleset)
        for me, other in ((a, b), (b, a)):
            await me.client.send({"op": "automatch_found", "ticket_id": ticket,
                                  "opponent": other.client.display_name, "opponent_country": "ZZ",
                                  "ruleset_id": ruleset, "label": label,
                                  "est_rtt_ms": int(a.rtt or 0) + int(b.rtt or 0),
                                  "accept_secs": self.args.am_accept_secs})
        offer.timer = asyncio.ensure_future(self.lapse(offer, make_room))

    async def lapse(self, offer, make_room):
        await asyncio.sleep(self.args.am_accept_secs)
        if self.offers.pop(offer.ticket, None) is None:
            return
        # Those who accepted wait on; those who did not answer leave the queue.
        for e in offer.entries:
            if offer.answers.get(e.client) is True:
                self.queue.append(e)
                await e.client.send({"op": "automatch_requeue", "titles": self.pool(e.ruleset)})
            else:
                await e.client.send({"op": "automatch_cancelled"})
        await self.pair(offer.entries[0].ruleset, make_room)

    async def answer(self, client, msg, make_room):
        offer = self.offers.get(str(msg.get("ticket_id") or ""))
        if not offer or not any(e.client is client for e in offer.entries):
            return await self.error(client, "unknown_ticket")
        accept = msg.get("accept") is True
        offer.answers[client] = accept
        await client.send({"op": "automatch_accept_ok", "accept": accept})
        if not accept:
            self.cooldowns[client] = asyncio.get_event_loop().time() + self.args.am_cooldown
            self.offers.pop(offer.ticket, None)
            offer.timer.cancel()
            for e in offer.entries:
                if e.client is not client:
                    self.queue.append(e)
                    await e.client.send({"op": "automatch_requeue", "titles": self.pool(e.ruleset)})
            return
        if all(offer.answers.get(e.client) is True for e in offer.entries):
            self.offers.pop(offer.ticket, None)
            offer.timer.cancel()
            ruleset = next(r for r in RULESETS if r["id"] == offer.entries[0].ruleset)
            await make_room([e.client for e in offer.entries], ruleset)

    async def drop(self, client, notify):
        """Takes the client out of the queue and any offer (the other side waits on)."""
        self.queue = [e for e in self.queue if e.client is not client]
        offer = self.offer_of(client)
        if offer:
            self.offers.pop(offer.ticket, None)
            offer.timer.cancel()
            for e in offer.entries:
                if e.client is not client:
                    self.queue.append(e)
                    await e.client.send({"op": "automatch_requeue", "titles": self.pool(e.ruleset)})
        if notify:
            await client.send({"op": "automatch_cancelled"})
