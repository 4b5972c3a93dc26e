# ORB::Api: the developer pages and endpoints of the development web
# server. Every tick it routes the requests the game left unanswered in
# `args.inputs.http_requests`: pages under "/forge/" (log, remote eval,
# control panel, source viewer and editor, backups, autocomplete, editor
# tooling), a few static files, and 404 for everything else.
#
# Routes that run code or change anything answer only the developer: a
# request from this machine whose Host header names the loopback interface
# and whose Origin (when sent) is that same host, so a page from elsewhere
# open in the developer's browser cannot run code here. Peers let in by
# `webserver.remote_clients` reach the read-only routes; a request naming
# a foreign host (anything but a loopback name or an IP address) reaches
# none, whichever peer sends it. A production build
# serves none of these routes; the game's own routes still work.
module ORB
  class Api
    TITLE = "Moonforge Orbkit".freeze
    PLAIN = { "Content-Type" => "text/plain; charset=utf-8" }.freeze
    HTML = { "Content-Type" => "text/html; charset=utf-8" }.freeze
    FILE_EXTENSIONS = [".html", ".css", ".gif", ".txt", ".ico", ".rb"].freeze
    LOOPBACK_HOSTS = ["localhost", "127.0.0.1", "[::1]"].freeze
    LOCAL_PEERS = ["127.0.0.1", "::1", "localhost"].freeze
    FORBIDDEN = "forbidden: this route answers only the developer's own browser on this machine.\n".freeze

    STATIC_FILES = {
      "/forge/boot/" => { source: "tmp/src_backup/boot.txt", content_type: "text/plain" },
      "/samples.html" => { source: "docs/static/samples.html", content_type: "text/html" },
      "/docs.html" => { source: "docs/static/docs.html", content_type: "text/html" },
      "/docs.css" => { source: "docs/static/docs.css", content_type: "text/css", cached: true },
      "/docs_search.gif" => { source: "docs/static/docs_search.gif", content_type: "image/gif", cached: true },
      "/src_backup_index.html" => { source: "tmp/src_backup/src_backup_index.html", content_type: "text/html" },
      "/src_backup_index.txt" => { source: "tmp/src_backup/src_backup_index.txt", content_type: "text/plain" },
      "/src_backup_changes.html" => { source: "tmp/src_backup/src_backup_changes.html", content_type: "text/html" },
      "/src_backup_changes.txt" => { source: "tmp/src_backup/src_backup_changes.txt", content_type: "text/plain" },
      "/src_backup.css" => { source: "tmp/src_backup/src_backup.css", content_type: "text/css", cached: true },
      "/favicon.ico" => { source: "docs/favicon.ico", content_type: "image/x-icon", cached: true }
    }.freeze

    # [method, uri or other criteria, handler, who may call it]. :open routes
    # only read; :developer routes run code or change the game.
    ROUTE_TABLE = [
      [:get, "/", :get_index, :open],
      [:get, "/forge/", :get_index, :open],
      [:get, "/forge/log/", :get_api_log, :open],
      [:post, "/forge/log/", :post_api_log, :developer],
      [:get, "/forge/eval/", :get_api_eval, :developer],
      [:post, "/forge/eval/", :post_api_eval, :developer],
      [:get, "/forge/control_panel/", :get_api_control_panel, :developer],
      [:post, "/forge/reset/", :post_api_reset, :developer],
      [:post, "/forge/record/", :post_api_record, :developer],
      [:post, "/forge/record_stop/", :post_api_record_stop, :developer],
      [:post, "/forge/replay/", :post_api_replay, :developer],
      [:post, "/forge/show_console/", :post_api_show_console, :developer],
      [:get, "/forge/code/", :get_api_code, :open],
      [:get, "/forge/autocomplete/", :get_api_autocomplete, :developer],
      [:post, "/forge/autocomplete/", :post_api_autocomplete, :developer],
      [:get, "/forge/lsp/pulse/", :get_api_lsp_pulse, :open],
      [:post, "/forge/lsp/completion/", :post_api_lsp_completion, :developer],
      [:get, { uri: "/forge/code/edit/", has_query_string: true }, :get_api_code_edit, :developer],
      [:post, { uri: "/forge/code/update/", has_query_string: true }, :post_api_code_update, :developer],
      [:get, { end_with_rb: true }, :get_src_backup, :open],
      [:get, "/forge/changes/", :get_api_changes, :open]
    ].freeze

    LSP_COMPLETIONS = ["state", "inputs", "outputs", "orb", "pixel_array"].freeze

    attr_reader :routes

    def initialize(runtime)
      @runtime = runtime
      @static_cache = {}
      @routes = ROUTE_TABLE.map do |method, criteria, handler, access|
        match = criteria.is_a?(Hash) ? criteria.dup : { uri: criteria }
        match[:method] = method
        { match_criteria: match, handler: handler, access: access }
      end
      STATIC_FILES.each do |uri, entry|
        handler = entry[:cached] ? :get_cached_static_file : :get_static_file
        @routes << { match_criteria: { method: :get, uri: uri }, handler: handler, access: :open }
      end
    end

    # Routes every request still unanswered after the game's own tick.
    def tick(args)
      requests = args.inputs.http_requests
      return nil if requests.nil? || requests.empty?
      production = @runtime.production?
      requests.each do |req|
        next if req.responded?
        if production
          req.respond(404, "not found: #{html_escape(req.uri)}")
        else
          route(args, req)
        end
      end
      nil
    end

    def route(args, req)
      # Whatever a request carries (bytes that are not UTF-8, say), a failure
      # answers 500 instead of leaving the request to fail again next tick.
      begin
        candidate = match_candidate(req)
        found = @routes.find do |r|
          r[:match_criteria].all? { |key, value| candidate[key] == value }
        end
        return get_not_found(args, req) unless found
        allowed = found[:access] == :developer ? developer?(req) : readable?(req)
        return req.respond(403, FORBIDDEN, PLAIN) unless allowed
        send(found[:handler], args, req)
      rescue Exception => e
        trace = (e.backtrace || []).join("\n")
        req.respond(500, "#{e.class}: #{e.message}\n#{trace}", PLAIN) unless req.responded?
      end
      # A handler that forgot to answer still frees the connection.
      req.respond(500, "the handler sent no answer\n", PLAIN) unless req.responded?
      nil
    end

    def match_candidate(req)
      full = req.uri.to_s
      q = full.index("?")
      uri = q ? full[0, q] : full
      query = q ? full[(q + 1)..-1] : nil
      extension = FILE_EXTENSIONS.find { |ext| uri.include?(ext) }
      trailing = uri.end_with?("/")
      end_with_rb = uri.end_with?(".rb")
      uri += "/" if extension.nil? && !trailing
      method = req.method.to_s.downcase.to_sym
      # HEAD is a GET whose body the server leaves out.
      method = :get if method == :head
      {
        method: method,
        uri: uri,
        query_string: query,
        has_query_string: !query.nil?,
        end_with_rb: end_with_rb,
        has_file_extension: extension,
        has_trailing_slash: trailing
      }
    end

    # ---- who is asking ---------------------------------------------------

    def header(req, name)
      headers = req.headers
      return nil unless headers.is_a?(Hash)
      headers.each { |key, value| return value.to_s if key.to_s.downcase == name }
      nil
    end

    def json?(req)
      value = header(req, "content-type")
      return false if value.nil?
      media = value.split(";", 2)[0] || ""
      media.strip.downcase == "application/json"
    end

    # The host part of a Host header or origin: "[::1]" keeps its brackets.
    def host_name(text)
      text = text.strip.downcase
      if text.start_with?("[")
        close = text.index("]")
        return close ? text[0..close] : text
      end
      colon = text.index(":")
      colon ? text[0, colon] : text
    end

    # Read-only pages: anyone the server let in, unless the request names
    # a foreign host or comes from a page of another origin. A page that
    # rebound its own name to this machine (its loopback or its LAN
    # address) would otherwise read the log and the sources; such a page
    # always names its own host, never a bare address.
    def readable?(req)
      host = header(req, "host")
      return false if host && !own_host?(host_name(host))
      origin = header(req, "origin")
      return true if origin.nil? || host.nil?
      origin.strip.downcase == "http://#{host.strip.downcase}"
    end

    def own_host?(name)
      LOOPBACK_HOSTS.include?(name) || ip_address?(name)
    end

    def ip_address?(name)
      if name.start_with?("[")
        return name.end_with?("]") && name.length > 2 && name[1..-2].each_char.all? { |c| "0123456789abcdef:.".include?(c) }
      end
      parts = name.split(".", -1)
      parts.length == 4 && parts.all? { |p| !p.empty? && p.length <= 3 && p.each_char.all? { |c| c >= "0" && c <= "9" } && p.to_i <= 255 }
    end

    def developer?(req)
      return false unless LOCAL_PEERS.include?(req.address.to_s.downcase)
      host = header(req, "host")
      # Browsers always send a Host: a request without one is not a page.
      return false if host && !LOOPBACK_HOSTS.include?(host_name(host))
      site = header(req, "sec-fetch-site")
      return false if site && site.strip.downcase == "cross-site"
      origin = header(req, "origin")
      return true if origin.nil?
      origin = origin.strip.downcase
      return origin == "http://#{host.strip.downcase}" if host
      origin.start_with?("http://") && LOOPBACK_HOSTS.include?(host_name(origin[7..-1]))
    end

    # ---- helpers ---------------------------------------------------------

    def html_escape(text)
      text.to_s.scrub.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;").gsub("'", "&#39;")
    end

    HEX = "0123456789abcdef".freeze

    # Percent-decodes a query component ("+" is a space).
    def url_decode(text)
      text = text.to_s
      return text unless text.include?("%") || text.include?("+")
      bytes = text.bytes
      out = []
      i = 0
      n = bytes.length
      while i < n
        b = bytes[i]
        if b == 43
          out << 32
        elsif b == 37 && i + 2 < n
          hi = HEX.index(bytes[i + 1].chr.downcase)
          lo = HEX.index(bytes[i + 2].chr.downcase)
          if hi && lo
            out << hi * 16 + lo
            i += 2
          else
            out << b
          end
        else
          out << b
        end
        i += 1
      end
      # The decoded bytes are the UTF-8 text the client encoded.
      out.pack("C*").force_encoding(Encoding::UTF_8)
    end

    def get_query_params(req)
      full = req.uri.to_s
      q = full.index("?")
      params = {}
      return params unless q
      full[(q + 1)..-1].split("&").each do |part|
        next if part.empty?
        key, value = part.split("=", 2)
        params[url_decode(key)] = url_decode(value || "")
      end
      params
    end

    # The JSON object a request carries, or nil.
    def json_body(req)
      value = @runtime.parse_json(req.body.to_s)
      value.is_a?(Hash) ? value : nil
    rescue Exception
      nil
    end

    def links
      <<-HTML
<ul class="links">
  <li><a href="/">Home</a></li>
  <li><a href="/docs.html">Docs</a></li>
  <li><a href="/src_backup_changes.html">Source Code Backup</a></li>
  <li><a href="/forge/control_panel/">Control Panel</a></li>
  <li><a href="/forge/eval/">Console</a></li>
  <li><a href="/forge/log/">Logs</a></li>
  <li><a href="/forge/code/">Code</a></li>
</ul>
      HTML
    end

    # Every page is titled by what it is ("Console - Moonforge Orbkit"), so
    # browser tabs and history tell the pages apart.
    def page(body, script = "", title = "Home")
      <<-HTML
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>#{html_escape(title)} - #{TITLE}</title>
<style>
body { font-family: sans-serif; margin: 2em; }
textarea { width: 100%; height: 30em; font-family: monospace; }
pre { background: #f4f4f4; padding: 0.5em; white-space: pre-wrap; }
.notice { color: green; }
</style>
</head>
<body>
<h1>#{TITLE}: #{html_escape(title)}</h1>
#{body}
#{links}
<script>
#{script}
</script>
</body>
</html>
      HTML
    end

    def respond_html(req, html, status = 200)
      req.respond(status, html, HTML)
    end

    # ---- pages and endpoints ----------------------------------------------

    def get_index(_args, req)
      respond_html(req, page("<p>The game is running. Pick a tool:</p>"))
    end

    def get_api_log(_args, req)
      text = @runtime.read_file("logs/#{@runtime.get_game_id}.log")
      req.respond(200, text || "", PLAIN)
    end

    def post_api_log(_args, req)
      ORB::Log.info(req.body.to_s)
      req.respond(200, "ok", PLAIN)
    end

    def get_api_eval(_args, req)
      body = <<-HTML
<h2>Console</h2>
<textarea id="code" spellcheck="false"></textarea>
<p><button id="run">Evaluate</button></p>
<pre id="result"></pre>
      HTML
      script = <<-JS
function escapeHtml(text) {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}
document.getElementById("run").onclick = async function () {
  const code = document.getElementById("code").value;
  const response = await fetch("/forge/eval/", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code: code })
  });
  const text = await response.text();
  document.getElementById("result").innerHTML = escapeHtml(text);
};
      JS
      respond_html(req, page(body, script, "Console"))
    end

    def post_api_eval(_args, req)
      return req.respond(200, "", PLAIN) unless json?(req)
      json = json_body(req)
      code = json && json["code"]
      return req.respond(400, "bad request: expected a JSON object with a \"code\" text\n", PLAIN) unless code.is_a?(String)
      req.respond(200, evaluate(code), PLAIN)
    end

    # Runs code exactly as the in-game console does: in ConsoleEvaluator,
    # with args, state and orb at hand and the locals and methods of earlier
    # commands (from either place) kept. The answer is what the console
    # prints after "=> ", nil included.
    def evaluate(code)
      evaluator = ORB::ConsoleEvaluator
      result = evaluator.__evaluate__(evaluator.source_for(code))
      return "" if result == :console_silent_eval
      result.inspect
    rescue Exception => e
      "#{e.class}: #{e.message}"
    end

    def control_panel_page
      buttons = [["Reset Game", "/forge/reset/"], ["Record Gameplay", "/forge/record/"],
                 ["Stop Recording", "/forge/record_stop/"], ["Replay Recording", "/forge/replay/"],
                 ["Show Console", "/forge/show_console/"]]
      body = "<h2>Control Panel</h2>\n<p id=\"notice\" class=\"notice\"></p>\n"
      buttons.each do |label, path|
        body += "<p><button data-path=\"#{path}\">#{label}</button></p>\n"
      end
      script = <<-JS
document.querySelectorAll("button[data-path]").forEach(function (button) {
  button.onclick = async function () {
    await fetch(button.dataset.path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: "{}"
    });
    const notice = document.getElementById("notice");
    notice.textContent = "successful";
    setTimeout(function () { notice.textContent = ""; }, 3000);
  };
});
      JS
      page(body, script, "Control Panel")
    end

    def get_api_control_panel(_args, req)
      respond_html(req, control_panel_page)
    end

    def control_action(req)
      yield if json?(req)
      respond_html(req, control_panel_page)
    end

    def post_api_reset(_args, req)
      control_action(req) { @runtime.reset }
    end

    def post_api_record(_args, req)
      control_action(req) do
        recording = $recording
        if recording.respond_to?(:start)
          recording.start(100)
        elsif recording.respond_to?(:start_recording)
          recording.start_recording(100)
        end
      end
    end

    def post_api_record_stop(_args, req)
      control_action(req) do
        recording = $recording
        if recording.respond_to?(:stop)
          recording.stop("replay.txt")
        elsif recording.respond_to?(:stop_recording)
          recording.stop_recording("replay.txt")
        end
      end
    end

    def post_api_replay(_args, req)
      control_action(req) do
        replay = $replay
        if replay.respond_to?(:start)
          replay.start("replay.txt")
        elsif $recording.respond_to?(:start_replay)
          $recording.start_replay("replay.txt")
        end
      end
    end

    def post_api_show_console(_args, req)
      control_action(req) do
        if @runtime.respond_to?(:show_console)
          @runtime.show_console
        elsif $console.respond_to?(:show)
          $console.show
        end
      end
    end

    def code_links
      paths = @runtime.respond_to?(:reload_list_history) ? @runtime.reload_list_history.keys : []
      items = paths.map do |path|
        "  <li><a href=\"/forge/code/edit/?file=#{html_escape(url_encode(path))}\">#{html_escape(path)}</a></li>"
      end
      "<h2>Code</h2>\n<ul class=\"code\">\n#{items.join("\n")}\n</ul>\n"
    end

    def url_encode(text)
      out = ""
      text.to_s.each_byte do |b|
        c = b.chr
        if (b >= 48 && b <= 57) || (b >= 65 && b <= 90) || (b >= 97 && b <= 122) || "-_./~".include?(c)
          out << c
        else
          out << "%" << HEX[b >> 4] << HEX[b & 15]
        end
      end
      out
    end

    def get_api_code(_args, req)
      respond_html(req, page(code_links, "", "Code"))
    end

    def get_api_autocomplete(_args, req)
      body = <<-HTML
<h2>Autocomplete</h2>
<textarea id="text" spellcheck="false"></textarea>
<p><button id="suggest">Suggest</button></p>
<pre id="result"></pre>
      HTML
      script = <<-JS
document.getElementById("suggest").onclick = async function () {
  const area = document.getElementById("text");
  const response = await fetch("/forge/autocomplete/", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ index: area.selectionStart, text: area.value })
  });
  document.getElementById("result").textContent = await response.text();
};
      JS
      respond_html(req, page(body, script, "Autocomplete"))
    end

    def post_api_autocomplete(_args, req)
      json = json_body(req)
      return req.respond(400, "bad request: expected a JSON object with index and text\n", PLAIN) unless json
      index = json["index"].to_i
      text = json["text"].to_s
      suggestions =
        if @runtime.respond_to?(:suggest_autocompletion)
          @runtime.suggest_autocompletion(index: index, text: text)
        else
          suggest_method_names(index, text)
        end
      req.respond(200, (suggestions || []).join("\n"), PLAIN)
    end

    # The runtime's public method names that start with the word being
    # typed before index (the text after the last ".").
    def suggest_method_names(index, text)
      index = 0 if index < 0
      index = text.length if index > text.length
      before = text[0, index] || ""
      dot = before.rindex(".")
      word = dot ? before[(dot + 1)..-1] : before
      start = word.length
      start -= 1 while start > 0 && !" \t\n(),[]{}".include?(word[start - 1])
      word = word[start..-1]
      names = @runtime.respond_to?(:autocomplete_methods) ? @runtime.autocomplete_methods : []
      names.select { |name| name.start_with?(word) }
    end

    def respond_json(req, text)
      req.respond(200, text, { "Content-Type" => "application/json", "Content-Length" => text.bytesize.to_s })
    end

    def get_api_lsp_pulse(_args, req)
      puts "get_api_lsp_pulse"
      respond_json(req, "{\"result\":\"ok\"}")
    end

    def post_api_lsp_completion(_args, req)
      return req.respond(400, nil, PLAIN) unless json?(req)
      items = LSP_COMPLETIONS.map { |label| "{\"label\":\"#{label}\",\"kind\":\"method\"}" }
      respond_json(req, "{\"result\":[#{items.join(",")}]}")
    end

    # A path inside the game directory: relative, no "..", no backslash, no
    # NUL, nothing that names another drive.
    def safe_relative_path?(path)
      return false if path.nil? || path.empty?
      return false if path.start_with?("/") || path.include?("\\") || path.include?("\0") || path.include?(":")
      path.split("/").none? { |part| part == ".." || part.empty? || part == "." }
    end

    def editor_page(path, text, message = nil)
      notice = message ? "<p class=\"notice\">#{html_escape(message)}</p>\n" : ""
      body = <<-HTML
<h2>#{html_escape(path)}</h2>
#{notice}<textarea id="code" spellcheck="false">\n#{html_escape(text)}</textarea>
<p><button id="save">Save</button> <span id="status" class="notice"></span></p>
#{code_links}
      HTML
      script = <<-JS
const file = #{js_string(path)};
const crlf = #{crlf_line_ends?(text)};
document.getElementById("save").onclick = async function () {
  let code = document.getElementById("code").value;
  if (crlf) code = code.replace(/\\r?\\n/g, "\\r\\n");
  const response = await fetch("/forge/code/update/?file=" + encodeURIComponent(file), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code: code })
  });
  document.getElementById("status").textContent = response.ok ? "saved" : "save failed (" + response.status + ")";
};
      JS
      page(body, script, "Edit #{path}")
    end

    # A text area hands back every line end as LF: a file written with CR LF
    # line ends gets them back when saved. (The page's text area also starts
    # with one LF, which HTML drops, so a leading empty line survives.)
    def crlf_line_ends?(text)
      lf = text.split("\n", -1).length - 1
      lf > 0 && text.split("\r\n", -1).length - 1 == lf
    end

    # A JavaScript string literal that is also safe inside a script element.
    def js_string(text)
      out = "\""
      text.to_s.each_char do |c|
        out << case c
               when "\\" then "\\\\"
               when "\"" then "\\\""
               when "\n" then "\\n"
               when "\r" then "\\r"
               when "<" then "\\u003c"
               when ">" then "\\u003e"
               when "&" then "\\u0026"
               else c
               end
      end
      out << "\""
    end

    BAD_EDIT_PATH = "bad request: the file must be a relative path in the game directory\n".freeze

    # The file the editor works on: a link inside the game folder stands for
    # its target; a link that leads out of the folder is refused, for
    # reading and for writing (nil).
    def editable_path(path)
      return nil unless safe_relative_path?(path)
      resolved = @runtime.ffi_file.resolve_in_game_dir(path)
      resolved && safe_relative_path?(resolved) ? resolved : nil
    end

    def refuse_edit(req, path)
      return req.respond(400, BAD_EDIT_PATH, PLAIN) unless safe_relative_path?(path)
      req.respond(403, "forbidden: #{path} is a link that leads out of the game folder; " \
                       "the editor does not follow it.\n", PLAIN)
    end

    def get_api_code_edit(_args, req)
      asked = get_query_params(req)["file"]
      path = editable_path(asked)
      return refuse_edit(req, asked) unless path
      text = @runtime.read_file(path)
      respond_html(req, editor_page(asked, text || ""))
    end

    def post_api_code_update(_args, req)
      asked = get_query_params(req)["file"]
      path = editable_path(asked)
      return refuse_edit(req, asked) unless path
      unless json?(req)
        return respond_html(req, editor_page(asked, @runtime.read_file(path) || ""))
      end
      json = json_body(req)
      code = json && json["code"]
      return req.respond(400, "bad request: expected a JSON object with a \"code\" text\n", PLAIN) unless code.is_a?(String)
      written = begin
        @runtime.write_file(path, code)
      rescue Exception
        false
      end
      return req.respond(500, "could not write #{path}\n", PLAIN) unless written
      respond_html(req, editor_page(path, code, "saved"))
    end

    # A backup copy: "/forge/" is removed wherever it occurs; a source path
    # ("/app/main.rb") also finds its latest copy ("src_backup_app_main.rb").
    def get_src_backup(_args, req)
      q = req.uri.index("?")
      name = q ? req.uri[0, q] : req.uri.to_s
      name = name.gsub("/forge/", "/")
      name = name[1..-1] while name.start_with?("/")
      text = nil
      if safe_relative_path?(name)
        text = @runtime.read_file("tmp/src_backup/#{name}")
        if text.nil? && !name.start_with?("src_backup_") && name.end_with?(".rb")
          flat = name[0, name.length - 3].gsub("/", "_")
          text = @runtime.read_file("tmp/src_backup/src_backup_#{flat}.rb")
        end
      end
      return req.respond(404, "not found: #{req.uri}", PLAIN) if text.nil?
      req.respond(200, text, PLAIN)
    end

    def get_api_changes(_args, req)
      req.respond(200, @runtime.read_file("tmp/src_backup/src_backup_changes.txt") || "", PLAIN)
    end

    def static_entry(req)
      STATIC_FILES[match_candidate(req)[:uri]]
    end

    # A missing file answers 404, not an empty 200: the remote hot-reload
    # client would take an empty boot time or file for real content.
    def respond_file(req, entry, text)
      return req.respond(404, "not found: #{req.uri}", PLAIN) if text.nil?
      req.respond(200, text, { "Content-Type" => entry[:content_type] })
    end

    # Pages the navigation links to answer even before their file exists.
    FALLBACK_PAGES = {
      "/docs.html" => ["Docs", "<p>The documentation comes with the engine: README.md and the guide, " \
                               "docs/guide.md, with a page per topic in docs/. " \
                               "A game may put its own page here as docs/static/docs.html.</p>"],
      "/src_backup_changes.html" => ["Source Code Backup", "<p>No backups yet: every time a file of the game " \
                                                           "is changed while it runs, the engine keeps a copy " \
                                                           "and lists it here.</p>"]
    }.freeze

    def get_static_file(_args, req)
      entry = static_entry(req)
      text = @runtime.read_file(entry[:source])
      fallback = text.nil? && FALLBACK_PAGES[match_candidate(req)[:uri]]
      return respond_html(req, page(fallback[1], "", fallback[0])) if fallback
      respond_file(req, entry, text)
    end

    def get_cached_static_file(_args, req)
      entry = static_entry(req)
      respond_file(req, entry, @static_cache[entry[:source]] ||= @runtime.read_file(entry[:source]))
    end

    def get_not_found(_args, req)
      puts "METHOD: #{req.method}"
      puts "URI: #{req.uri}"
      puts "HEADERS:"
      (req.headers || {}).each { |key, value| puts "  #{key}: #{value}" }
      req.respond(404, "not found: #{html_escape(req.uri)}")
    end
  end
end
