# Tests of the development web API's routing rules and of HTTPRequest, run
# inside a game with `moonforge <game> --test tests/runtime/api_tests.rb`.
# Requests are stand-ins that record the answer they get.

class ApiTestRequest
  attr_accessor :method, :uri, :headers, :body, :raw_body, :address
  attr_reader :answers

  def initialize(method, uri, headers = {}, body = "", address = "127.0.0.1")
    @method = method
    @uri = uri
    @headers = headers
    @body = body
    @raw_body = body
    @address = address
    @answers = []
  end

  def respond(status, body = nil, headers = {})
    @answers << [status, body, headers]
    nil
  end

  def responded?
    !@answers.empty?
  end

  def status
    @answers[0] && @answers[0][0]
  end
end

def test_api_match_candidate args, assert
  api = ORB::Api.new(args.orb)
  [
    ["GET", "/forge/eval", :uri, "/forge/eval/"],
    ["GET", "/forge/log/?tail=10", :uri, "/forge/log/"],
    ["GET", "/forge/log/?tail=10", :query_string, "tail=10"],
    ["GET", "/forge/log/", :has_query_string, false],
    ["GET", "/app/main.rb", :end_with_rb, true],
    ["GET", "/app/main.rb", :uri, "/app/main.rb"],
    ["GET", "/docs.html", :has_file_extension, ".html"],
    ["GET", "/docs.html", :uri, "/docs.html"],
    ["POST", "/forge/eval/", :method, :post],
    ["HEAD", "/", :method, :get]
  ].each do |method, uri, key, expected|
    candidate = api.match_candidate(ApiTestRequest.new(method, uri))
    assert.equal! candidate[key], expected, "#{method} #{uri} #{key}"
  end
end

def test_api_json_check args, assert
  api = ORB::Api.new(args.orb)
  [
    [{ "Content-Type" => "application/json" }, true],
    [{ "content-type" => " Application/JSON " }, true],
    [{ "Content-Type" => "application/json; charset=utf-8" }, true],
    [{ "Content-Type" => "application/jsonp" }, false],
    [{ "Content-Type" => "text/plain" }, false],
    [{ "X-Content-Type" => "application/json" }, false],
    [{}, false]
  ].each do |headers, expected|
    assert.equal! api.json?(ApiTestRequest.new("POST", "/", headers)), expected, headers.inspect
  end
end

def test_api_developer_check args, assert
  api = ORB::Api.new(args.orb)
  [
    ["127.0.0.1", {}, true],
    ["::1", { "Host" => "[::1]:9001" }, true],
    ["127.0.0.1", { "Host" => "localhost:9001", "Origin" => "http://localhost:9001" }, true],
    ["127.0.0.1", { "host" => "LOCALHOST:9001", "origin" => "http://localhost:9001" }, true],
    ["127.0.0.1", { "Host" => "127.0.0.1" }, true],
    ["127.0.0.1", { "Host" => "localhost.attacker.example:9001" }, false],
    ["127.0.0.1", { "Host" => "attacker.example" }, false],
    ["127.0.0.1", { "Host" => "localhost:9001", "Origin" => "http://localhost:9002" }, false],
    ["127.0.0.1", { "Host" => "localhost:9001", "Origin" => "https://localhost:9001" }, false],
    ["127.0.0.1", { "Origin" => "http://attacker.example" }, false],
    ["127.0.0.1", { "Origin" => "http://127.0.0.1:9001" }, true],
    ["127.0.0.1", { "Sec-Fetch-Site" => "cross-site" }, false],
    ["127.0.0.1", { "Sec-Fetch-Site" => "same-origin" }, true],
    ["192.168.1.20", {}, false],
    ["127.0.0.2", { "Host" => "localhost" }, false]
  ].each do |address, headers, expected|
    req = ApiTestRequest.new("POST", "/forge/eval/", headers, "", address)
    assert.equal! api.developer?(req), expected, "#{address} #{headers.inspect}"
  end
end

def test_api_read_only_check args, assert
  api = ORB::Api.new(args.orb)
  [
    ["127.0.0.1", {}, true],
    ["127.0.0.1", { "Host" => "localhost:9001" }, true],
    ["::1", { "Host" => "[::1]" }, true],
    ["127.0.0.1", { "Host" => "attacker.example:9001" }, false],
    ["192.168.1.20", { "Host" => "192.168.1.5:9001" }, true]
  ].each do |address, headers, expected|
    req = ApiTestRequest.new("GET", "/forge/log/", headers, "", address)
    assert.equal! api.readable?(req), expected, "#{address} #{headers.inspect}"
  end
end

def test_api_routing_answers_each_request_once args, assert
  api = ORB::Api.new(args.orb)
  def api.get_api_code(_args, _req)
    raise ArgumentError, "kaboom"
  end
  raising = ApiTestRequest.new("GET", "/forge/code/")
  answered = ApiTestRequest.new("GET", "/forge/")
  answered.respond(200, "the game's answer")
  silent = ApiTestRequest.new("GET", "/nowhere")
  args.inputs.http_requests.concat([raising, answered, silent])
  api.tick(args)
  args.inputs.http_requests.clear
  assert.equal! raising.answers.length, 1
  assert.equal! raising.status, 500
  assert.true! raising.answers[0][1].include?("ArgumentError: kaboom"), raising.answers.inspect
  assert.equal! answered.answers.length, 1, "answered by the game: not routed again"
  assert.equal! silent.answers, [[404, "not found: /nowhere", {}]]
end

def test_api_query_parameters_are_decoded args, assert
  api = ORB::Api.new(args.orb)
  req = ApiTestRequest.new("GET", "/forge/code/edit/?file=app%2Fmy+file.rb&x=%3C%26%3E&bad=%zz%4&empty=&flag&name=Zo%C3%AB")
  params = api.get_query_params(req)
  assert.equal! params["file"], "app/my file.rb"
  # Decoded bytes are UTF-8 text, equal to the game's own literals.
  assert.equal! params["name"], "Zoë"
  assert.equal! params["name"].encoding, Encoding::UTF_8
  assert.equal! params["x"], "<&>"
  assert.equal! params["bad"], "%zz%4"
  assert.equal! params["empty"], ""
  assert.equal! params["flag"], ""
  assert.equal! api.html_escape("<a href=\"x\">&amp;'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&#39;&lt;/a&gt;"
end

def test_api_paths_stay_in_the_game_directory args, assert
  api = ORB::Api.new(args.orb)
  ["app/main.rb", "data/levels/one.txt", "main.rb"].each do |path|
    assert.true! api.safe_relative_path?(path), path
  end
  [nil, "", "/etc/passwd", "../x.rb", "app/../../x.rb", "app/..", "C:/x.rb", "app\\x.rb", "app//x.rb",
   "./x.rb", "app/\0.rb"].each do |path|
    assert.false! api.safe_relative_path?(path), path.inspect
  end
end

def test_http_request_answers_once_and_expires args, assert
  orb = args.orb
  body = "--------------------------abc\r\nContent-Disposition: form-data; name=\"f\"\r\nvalue\r\n"
  req = ORB::Runtime::HTTPRequest.new("127.0.0.1", "POST", "/x", {}, body, FFI::CPtr.new)
  assert.equal! req.raw_body, body
  assert.equal! req.body.include?("Content-Disposition"), false
  assert.equal! req.body.include?("value"), true
  parts = req.id.split("-")
  assert.equal! parts.length, 4
  parts[1..3].each { |p| assert.true! p.to_i >= 100000 && p.to_i < 200000, req.id }
  assert.equal! req.expires_at, Kernel.global_tick_count + 1800
  assert.false! req.responded?

  saved_tick = Kernel.global_tick_count
  pending = ORB::Runtime::HTTPRequest.new("127.0.0.1", "GET", "/y", {}, "", FFI::CPtr.new)
  orb.http_requests << pending
  Kernel.global_tick_count = saved_tick + 1799
  orb.__reject_expired_http_requests__
  assert.false! pending.responded?
  Kernel.global_tick_count = saved_tick + 1800
  orb.__reject_expired_http_requests__
  Kernel.global_tick_count = saved_tick
  assert.true! pending.responded?
  assert.equal! orb.http_requests.include?(pending), false
end

def test_http_request_checks_its_status_before_answering args, assert
  req = ORB::Runtime::HTTPRequest.new("127.0.0.1", "GET", "/", {}, "", FFI::CPtr.new)
  raised = begin
    req.respond(42, "x")
    false
  rescue ArgumentError
    true
  end
  assert.true! raised
  assert.false! req.responded?, "a refused status keeps the request answerable"
  req.respond("201", 12345)
  assert.true! req.responded?
end
