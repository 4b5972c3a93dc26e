"""Shared pieces of the web server tests: a game that serves its own routes,
a free port, waiting for the listener, and raw HTTP exchanges."""

import socket
import subprocess
import time

from harness import START_TIMEOUT

# The game's own routes: /hello answers with caller headers that the server
# must filter, /echo reports what the game received, /ticks the tick count,
# /late answers a request only on the tick after it arrived.
GAME = r'''
def tick args
  args.state.late ||= []
  args.state.late.each { |req| req.respond(200, "late answer", { "Content-Type" => "text/plain" }) }
  args.state.late = []
  args.inputs.http_requests.each do |req|
    case req.uri
    when "/hello"
      req.respond(200, "hello #{req.method}",
                  { "Content-Type" => "text/plain", "X-Game" => "yes",
                    "Content-Length" => "999", "connection" => "keep-alive" })
    when "/echo"
      lines = ["method=#{req.method}", "uri=#{req.uri}", "address=#{req.address}",
               "body=#{req.raw_body.bytesize}:#{req.raw_body.unpack('H*')[0]}"]
      req.headers.keys.sort.each { |k| lines << "header #{k}=#{req.headers[k]}" }
      req.respond(200, lines.join("\n"), { "Content-Type" => "text/plain" })
    when "/ticks"
      req.respond(200, Kernel.tick_count.to_s, { "Content-Type" => "text/plain" })
    when "/teapot"
      req.respond(418, "short and stout")
    when "/twice"
      req.respond(200, "first")
      req.respond(500, "second")
    when "/late"
      args.state.late << req
    when "/raise"
      raise "boom from the game"
    end
  end
end
'''


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cvars(port, **extra):
    lines = ["webserver.enabled=true", "webserver.port=%d" % port]
    lines += ["%s=%s" % (k.replace("__", "."), v) for k, v in extra.items()]
    return "\n".join(lines) + "\n"


def wait_for_listener(engine, port, timeout=START_TIMEOUT):
    """Waits until the engine accepts on port and answers a request."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        if engine.proc.poll() is not None:
            break
        try:
            status, _, _ = exchange(port, b"GET /__ready__ HTTP/1.0\r\n\r\n", timeout=5)
            if status:
                return
        except OSError as e:
            last = e
        time.sleep(0.1)
    raise AssertionError("web server on port %d never answered (%r)\nstdout:\n%s\nstderr:\n%s"
                         % (port, last, engine.stdout, engine.stderr))


def read_all(sock, timeout):
    sock.settimeout(timeout)
    chunks = []
    while True:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            # Closing with unread request bytes resets the connection.
            break
        if not data:
            break
        chunks.append(data)
    return b"".join(chunks)


def split_response(raw):
    """(status or None, headers dict with lower-case names, body bytes)."""
    if not raw:
        return None, {}, b""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return status, headers, body


def exchange(port, data, timeout=20, host="127.0.0.1"):
    """Sends raw bytes, reads until the server closes; (status, headers, body)."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect((host, port))
        s.sendall(data)
        return split_response(read_all(s, timeout))


def curl(port, path, *args, host="localhost", timeout=20):
    """curl -si; (status, headers, body)."""
    cmd = ["curl", "-si", "--max-time", str(timeout)] + list(args) + ["http://%s:%d%s" % (host, port, path)]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout + 10)
    if out.returncode != 0:
        return None, {}, out.stderr
    return split_response(out.stdout)
