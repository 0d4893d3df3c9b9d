"""The lobby test service's account endpoints (/auth/ over HTTP on the lobby's
port), written from the exchange descriptions, apart from the client.

A browser sign-in is started, then polled: the poll answers 202 a set number
of times (--auth-pending) before it hands out a new account (player id,
secret, session, handle). Later sessions need a one-time challenge nonce and
the proof HMAC-SHA256(key = hex(SHA-256(secret)), message = nonce) as hex.
--auth-force PATH=STATUS answers a path with a fixed status (503 on the
start, 500 on a challenge, 404 to reject a stored secret, ...).
--auth-account PLAYER:SECRET starts the service with a known account.
--auth-handle-prefix TEXT begins the handles of new accounts (default
"player"), so two services in one test hand out names told apart.
"""
import hashlib
import hmac
import re
import secrets


class Accounts:
    def __init__(self, args):
        self.pending = args.auth_pending
        self.handle_prefix = args.auth_handle_prefix
        self.force = {}
        for spec in args.auth_force or []:
            path, _, status = spec.partition("=")
            self.force[path] = int(status)
        self.accounts = {}     # player id -> {"secret", "handle", "username"}
        self.codes = {}        # sign-in code -> 202 answers left
        self.nonces = {}       # nonce -> player id (each used once)
        self.sessions = {}     # session token -> player id
        self.next = 1
        self.port = 0
        for spec in args.auth_account or []:
            player_id, _, secret = spec.partition(":")
            self.accounts[player_id] = {"secret": secret, "handle": "stored-" + player_id,
                                        "username": "user-" + player_id}

    def _session_for(self, player_id):
        token = "sess-" + secrets.token_hex(12)
        self.sessions[token] = player_id
        acct = self.accounts[player_id]
        return {"session": token, "handle": acct["handle"], "discord_username": acct["username"]}

    def player_of_session(self, token):
        player_id = self.sessions.get(str(token or ""))
        return player_id if player_id in self.accounts else ""

    def _proved(self, body):
        """The account a one-time nonce and its proof name, or None."""
        player_id = str(body.get("player_id") or "")
        nonce = str(body.get("nonce") or "")
        if self.nonces.pop(nonce, None) != player_id or player_id not in self.accounts:
            return None
        key = hashlib.sha256(self.accounts[player_id]["secret"].encode()).hexdigest()
        want = hmac.new(key.encode(), nonce.encode(), hashlib.sha256).hexdigest()
        return player_id if hmac.compare_digest(want, str(body.get("proof") or "")) else None

    def answer(self, path, body):
        if path in self.force:
            status = self.force[path]
            return status, {"error": "expired" if status == 403 else "forced"}
        if path == "/auth/discord/start":
            code = "c%d-%s" % (self.next, secrets.token_hex(4))
            self.next += 1
            self.codes[code] = self.pending
            return 200, {"url": "http://127.0.0.1:%d/sign-in?code=%s" % (self.port, code), "code": code}
        if path == "/auth/discord/poll":
            code = str(body.get("code") or "")
            if code not in self.codes:
                return 403, {"error": "expired"}
            if self.codes[code] > 0:
                self.codes[code] -= 1
                return 202, {"status": "waiting"}
            del self.codes[code]
            player_id = "acct%d" % self.next
            self.next += 1
            self.accounts[player_id] = {"secret": secrets.token_hex(24), "handle": "%s%d" % (self.handle_prefix, self.next),
                                        "username": "discord%d" % self.next}
            answer = self._session_for(player_id)
            answer.update({"netplay_secret": self.accounts[player_id]["secret"], "player_id": player_id})
            return 200, answer
        if path == "/auth/challenge":
            player_id = str(body.get("player_id") or "")
            if player_id not in self.accounts:
                return 404, {"error": "unknown_player"}
            nonce = secrets.token_hex(16)
            self.nonces[nonce] = player_id
            return 200, {"nonce": nonce}
        if path in ("/auth/session", "/auth/handle", "/auth/secret/revoke"):
            player_id = self._proved(body)
            if not player_id:
                return 401, {"error": "bad_proof"}
            if path == "/auth/session":
                return 200, self._session_for(player_id)
            if path == "/auth/handle":
                handle = str(body.get("handle") or "")
                taken = any(a["handle"] == handle for p, a in self.accounts.items() if p != player_id)
                if not re.fullmatch(r"[A-Za-z0-9_-]{2,20}", handle) or taken:
                    return 409, {"error": "handle_taken"}
                self.accounts[player_id]["handle"] = handle
                return 200, {"handle": handle}
            del self.accounts[player_id]
            self.sessions = {t: p for t, p in self.sessions.items() if p != player_id}
            return 200, {}
        return 404, {"error": "not_found"}
