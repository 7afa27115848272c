#!/usr/bin/env python3
"""Stand-in for the online service, for the online client's tests.

Listens on 127.0.0.1 on a free port, writes that port into --port-file and
stops by itself after --lifetime seconds at the latest.

Every request outside /_control/ is recorded (method, path, query fields,
form or multipart fields, uploaded files) and answered from the route set for
its path, else with {"endpoint": path, "fields": {name: value}}. A route can
give a status, a body, a delay before answering, or no answer at all.

Hostile routes (each a key of the route):
  "location": "..."     answer the status (302 unless given) with this Location
  "trickle": seconds    send the body one byte at a time, this far apart
  "truncate": n         announce the body's length but send only n bytes, then close
  "flood": bytes        answer 200 without a length and send this many bytes
                        (of "[{}," repeated), or until the client goes away
  "flood_rate": n       with "flood": send at n bytes a second, in tenths of a second

Binary answers (archives, pictures):
  "body_base64": "..."  the body's bytes, base64-encoded, sent as they are
                        (with "type", default application/octet-stream)

Control (JSON bodies):
  POST /_control/route  {"path": "presets/get_preset/", "status": 200,
                         "body": "...", "delay": 0.0, "body_delay": 0.0,
                         "silent": false}
                        (delay: before the answer; body_delay: after its
                        headers and first byte)
  POST /_control/reset  forget routes, the log and the peaks
  GET  /_control/log    the recorded requests, oldest first
  GET  /_control/peaks  {path: the most requests to it in progress at once}
  POST /_control/profile {"users": [{"id": 7, "userId": 7, "name": ...}, ...]}
                        turns on the profile section below (until a reset)
  POST /_control/stop   stop the server

Accounts and sessions (off until the first account is added):
  POST /_control/account      {"email", "user_name", "password", "id", "staff"}
  POST /_control/google_code  {"code", "challenge", "email"}: a code the
                              identity provider gave; its exchange needs the
                              verifier whose S256 challenge this is
  With accounts, customer/login/, customer/register/ and customer/google_login/
  are answered as the service does (a session token with every sign-in), and
  every other request must carry "Authorization: Bearer <token>" of a session
  given out, else 401. The log records each request's "authorization".
  An account added with "staff": true may use the staff-only paths (a pack's
  artwork upload, STAFF_ONLY below); any other session gets 403 there.
"""

import argparse
import base64
import email.parser
import hashlib
import secrets
import email.policy
import json
import os
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
routes = {}
log = []
in_progress = {}
peaks = {}
generation = [0]  # a reset starts a new one: requests of an older one no longer count
stopping = threading.Event()
accounts = []      # dicts: email, user_name, password, id
google_codes = {}  # code: {"challenge", "email"}
sessions = {}      # session token given out: the account's e-mail
# What the service lets only staff accounts do: replace a pack's artwork.
STAFF_ONLY = ("clips/pack/update/", "presets/pack/update/")


def parse_multipart(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    fields, files = [], []
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        payload = part.get_payload(decode=True) or b""
        filename = part.get_filename()
        if filename is None:
            fields.append([name, payload.decode("utf-8", "replace")])
        else:
            # The raw content type: the parser would turn an unknown one into text/plain.
            files.append({"name": name, "filename": filename,
                          "type": str(part["content-type"] or ""),
                          # NUL would end the text for the client's JSON reader: binary uploads stay readable.
                          "content": payload.decode("utf-8", "replace").replace("\x00", "\ufffd")})
    return fields, files


# --- Profile section -------------------------------------------------------
# With /_control/profile the service keeps user profiles: get_user_info
# answers the stored user, set_user_info changes it, upload_profile_image
# stores the picture and serves it under media/profile/, and upload_preset
# gives each upload a new id. Routes set for these paths still come first.
profiles = {"enabled": False, "users": {}, "images": {}, "next_preset": [1000]}
PROFILE_PATHS = ("registration/get_user_info/", "registration/set_user_info/",
                 "registration/upload_profile_image/", "presets/upload_preset/")


def profile_field(fields, query, name):
    for key, value in fields + query:
        if key == name:
            return value
    return None


def profile_user_by_email(email):
    for user in profiles["users"].values():
        if user.get("email") == email:
            return user
    return None


def profile_answer(handler, path, content_type, body, fields, query):
    """Answers a profile request; False when the section is off or the path is not its own."""
    with lock:
        enabled = profiles["enabled"]
    if not enabled:
        return False
    if path.startswith("media/profile/"):
        with lock:
            data = profiles["images"].get(path)
        if data is None:
            handler.send_text(404, "{}")
        else:
            handler.send_response(200)
            handler.send_header("Content-Type", "image/jpeg")
            handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            handler.wfile.write(data)
        return True
    if path not in PROFILE_PATHS:
        return False

    with lock:
        if path == "registration/get_user_info/":
            wanted = profile_field(fields, query, "user_id")
            user = profiles["users"].get(str(wanted)) if wanted is not None else \
                profile_user_by_email(profile_field(fields, query, "user_email"))
            text = json.dumps(user) if user else json.dumps({"errorMessage": "no such user"})
        elif path == "registration/set_user_info/":
            user = profile_user_by_email(profile_field(fields, query, "user_email"))
            if user is None:
                text = json.dumps({"errorMessage": "Not Logged In!"})
            else:
                for key, value in fields + query:
                    if key and key != "user_email":
                        user[key] = value
                text = json.dumps({"success": True})
        elif path == "registration/upload_profile_image/":
            user = profile_user_by_email(profile_field(fields, query, "user_email"))
            raw = profile_raw_file(content_type, body, "profile_image")
            if user is None or raw is None:
                text = json.dumps({"errorMessage": "upload refused"})
            else:
                key = "media/profile/%s.jpg" % user["id"]
                profiles["images"][key] = raw
                user["profile_image"] = "http://127.0.0.1:%d/%s" % (handler.server.server_address[1], key)
                text = json.dumps({"success": True, "profile_image": user["profile_image"]})
        else:
            profiles["next_preset"][0] += 1
            text = json.dumps({"success": True, "id": profiles["next_preset"][0],
                               "name": profile_field(fields, query, "name") or ""})
    handler.send_text(200, text)
    return True


def profile_raw_file(content_type, body, field):
    if not content_type.startswith("multipart/form-data"):
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    for part in message.iter_parts():
        if part.get_param("name", header="content-disposition") == field and part.get_filename() is not None:
            return part.get_payload(decode=True) or b""
    return None


def profile_control(body):
    request = json.loads(body.decode("utf-8"))
    with lock:
        profiles["enabled"] = True
        profiles["users"] = {str(user["id"]): dict(user) for user in request.get("users", [])}
        profiles["images"] = {}


def profile_reset():
    profiles["enabled"] = False
    profiles["users"] = {}
    profiles["images"] = {}
# --- end of the profile section ----------------------------------------------


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_text(self, status, body, content_type="application/json", body_delay=0.0):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body_delay and data:
            # The headers and a first byte go at once, the rest later, like a
            # slow transfer (a client may wait for the first byte to connect).
            self.wfile.write(data[:1])
            self.wfile.flush()
            stopping.wait(min(float(body_delay), 60.0))
            data = data[1:]
        self.wfile.write(data)

    def send_bytes(self, status, data, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def handle_any(self, method):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path.lstrip("/")
        body = self.read_body()

        if path.startswith("_control/"):
            self.control(path[len("_control/"):], body)
            return

        content_type = self.headers.get("Content-Type") or ""
        fields, files = [], []
        if content_type.startswith("multipart/form-data"):
            fields, files = parse_multipart(content_type, body)
        elif body:
            fields = [list(p) for p in urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)]
        query = [list(p) for p in urllib.parse.parse_qsl(parsed.query, keep_blank_values=True)]

        with lock:
            log.append({"method": method, "path": path, "query": query, "fields": fields, "files": files,
                        "authorization": self.headers.get("Authorization") or ""})
            route = dict(routes.get(path, {}))
            account_answer = self.account_answer(path, route, fields)
            started_in = generation[0]
            in_progress[path] = in_progress.get(path, 0) + 1
            peaks[path] = max(peaks.get(path, 0), in_progress[path])
        try:
            if account_answer is not None:
                self.send_text(account_answer[0], json.dumps(account_answer[1]))
                return
            if route or not profile_answer(self, path, content_type, body, fields, query):
                self.answer_route(path, route, fields, query)
        finally:
            with lock:
                if started_in == generation[0]:
                    in_progress[path] -= 1

    # Accounts and sessions; called under the lock. None: answer as usual.
    def account_answer(self, path, route, fields):
        if not accounts or route:
            return None
        form = dict(fields)

        def signed_in(account):
            token = secrets.token_hex(16)
            sessions[token] = account["email"]
            return 200, {"id": account["id"], "email": account["email"], "user_name": account["user_name"],
                         "session_token": token, "api_key": "k-" + secrets.token_hex(4)}

        if path == "customer/login/":
            who = form.get("email", "")
            for account in accounts:
                if who in (account["email"], account["user_name"]) and form.get("password") == account["password"]:
                    return signed_in(account)
            return 200, {"error_message": "Wrong email or password"}
        if path == "customer/register/":
            if any(a["email"] == form.get("email") for a in accounts):
                return 200, {"error_message": "Email already registered"}
            if not form.get("email") or not form.get("password") or not form.get("user_name"):
                return 200, {"error_message": "Missing fields"}
            account = {"email": form["email"], "user_name": form["user_name"], "password": form["password"],
                       "id": max(a["id"] for a in accounts) + 1}
            accounts.append(account)
            return signed_in(account)
        if path == "customer/google_login/":
            grant = google_codes.pop(form.get("code", ""), None)
            verifier = form.get("code_verifier", "").encode("ascii", "replace")
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
            if grant is None or challenge != grant["challenge"]:
                return 200, {"error_message": "Invalid code"}
            account = next((a for a in accounts if a["email"] == grant["email"]), None)
            if account is None:
                return 200, {"error_message": "No account"}
            status, answer = signed_in(account)
            answer["sso_token"] = "sso-" + secrets.token_hex(8)
            return status, answer
        authorization = self.headers.get("Authorization") or ""
        if not authorization.startswith("Bearer ") or authorization[len("Bearer "):] not in sessions:
            return 401, {"error_message": "Not Logged In"}
        if path in STAFF_ONLY:
            email = sessions[authorization[len("Bearer "):]]
            if not any(a["email"] == email and a.get("staff") for a in accounts):
                return 403, {"error_message": "Staff only"}
        return None

    def answer_route(self, path, route, fields, query):
        if route.get("silent"):
            # Keep the connection open without a word until the client gives up.
            stopping.wait(min(float(route.get("delay", 30.0)), 60.0))
            self.close_connection = True
            return
        if route.get("delay"):
            stopping.wait(min(float(route["delay"]), 60.0))
        try:
            if self.answer_hostile(route):
                return
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return

        if "body_base64" in route:
            self.send_bytes(int(route.get("status", 200)), base64.b64decode(route["body_base64"]),
                            route.get("type", "application/octet-stream"))
        elif "body" in route:
            self.send_text(int(route.get("status", 200)), route["body"], route.get("type", "application/json"),
                           route.get("body_delay", 0.0))
        else:
            echo = {"endpoint": path, "fields": {k: v for k, v in fields + query if k}}
            self.send_text(int(route.get("status", 200)), json.dumps(echo))

    def answer_hostile(self, route):
        if "location" in route:
            self.send_response(int(route.get("status", 302)))
            self.send_header("Location", route["location"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return True
        if "flood" in route:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"[{}," * 16384
            left = int(route["flood"])
            rate = int(route.get("flood_rate", 0))
            step = max(1, rate // 10) if rate > 0 else len(chunk)
            started = time.monotonic()
            sent = 0
            while left > 0 and not stopping.is_set():
                piece = (chunk * (1 + step // len(chunk)))[:min(step, left)]
                self.wfile.write(piece)
                self.wfile.flush()
                left -= len(piece)
                sent += len(piece)
                if rate > 0:
                    # Paced against the clock, so the average holds however the writes go.
                    wait = started + sent / rate - time.monotonic()
                    if wait > 0 and stopping.wait(wait):
                        break
            self.close_connection = True
            return True
        data = route.get("body", "").encode("utf-8")
        if "trickle" in route:
            self.send_response(int(route.get("status", 200)))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            for i in range(len(data)):
                if stopping.wait(float(route["trickle"])):
                    break
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
            return True
        if "truncate" in route:
            self.send_response(int(route.get("status", 200)))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:int(route["truncate"])])
            self.wfile.flush()
            self.close_connection = True
            return True
        return False

    def control(self, command, body):
        if command == "route":
            route = json.loads(body.decode("utf-8"))
            with lock:
                routes[route["path"]] = route
            self.send_text(200, "{}")
        elif command == "reset":
            with lock:
                routes.clear()
                log.clear()
                peaks.clear()
                in_progress.clear()
                accounts.clear()
                google_codes.clear()
                sessions.clear()
                generation[0] += 1
                profile_reset()
            self.send_text(200, "{}")
        elif command == "log":
            with lock:
                text = json.dumps(log)
            self.send_text(200, text)
        elif command == "peaks":
            with lock:
                text = json.dumps(peaks)
            self.send_text(200, text)
        elif command == "profile":
            profile_control(body)
            self.send_text(200, "{}")
        elif command == "account":
            account = json.loads(body.decode("utf-8"))
            with lock:
                accounts.append({"email": account["email"], "user_name": account["user_name"],
                                 "password": account["password"], "id": int(account["id"]),
                                 "staff": bool(account.get("staff", False))})
            self.send_text(200, "{}")
        elif command == "google_code":
            grant = json.loads(body.decode("utf-8"))
            with lock:
                google_codes[grant["code"]] = {"challenge": grant["challenge"], "email": grant["email"]}
            self.send_text(200, "{}")
        elif command == "stop":
            self.send_text(200, "{}")
            stopping.set()
        else:
            self.send_text(404, "{}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    temporary = args.port_file + ".part"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    stopping.wait(args.lifetime)
    time.sleep(0.1)
    server.shutdown()


if __name__ == "__main__":
    main()
