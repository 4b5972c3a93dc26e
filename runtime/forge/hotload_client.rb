# Remote hot-reload client: a copy of the game on a second device follows
# the source changes that a developer machine publishes through its
# development web server. After a boot handshake it polls the list of
# changed files once a second, downloads each newer file (one at a time)
# and writes it into its own game directory, where the ordinary hot reload
# picks it up. Times are compared in microseconds, so an edit saved within
# an already polled second is still seen.
#
# The server may be broken or hostile: every download has a size limit
# (cvar "hotload.max_download_bytes") and a time-out, the list is parsed in
# one linear pass, a bad line or time is reported once and skipped, failed
# requests back off to at most about one a second, and the log only ever
# shows short excerpts of what the server sent.
module ORB
  class RemoteHotloadClient
    NOTES = "This entity is used by Moonforge Orbkit to provide you hotloading on remote machines.".freeze
    POLL_INTERVAL = 60
    FIRST_POLL_AFTER = 300
    BOOT_RETRY_TICKS = 120
    # A request that has not completed after this many ticks is cancelled
    # and tried again later, as is one that answered anything but 200.
    DOWNLOAD_TIMEOUT_TICKS = 600
    MAX_ATTEMPTS = 5
    # Failed requests wait 1, 2, 4 ... up to 30 seconds before the next try.
    BACKOFF_TICKS = 60
    MAX_BACKOFF_TICKS = 1800
    DEFAULT_MAX_DOWNLOAD_BYTES = 4 * 1024 * 1024
    # Seconds beyond 12 digits (the year 33658) are not a time a developer
    # machine writes, and would not fit the interpreter's integers.
    MAX_SECONDS_DIGITS = 12
    EXCERPT_BYTES = 80
    MAX_REPORTED = 64

    attr_reader :server_ip_address, :server_port, :state

    def initialize(server_ip_address, server_port)
      @server_ip_address = server_ip_address.to_s.strip
      @server_port = server_port.to_i
      @state = {
        type: :hotload_client, notes: NOTES,
        server_ip_address: @server_ip_address, server_port: @server_port,
        notified: false, booted_at: nil, greatest_tick: 0, last_greatest_tick: 0,
        http_boot: nil, http_boot_debounce: 0, http_changes: nil, changes: {}, changes_queue: [],
        processing_file_changes: nil, http_file_changes: nil, write_file_queue: [],
        reloaded_files_times: {}, http_changes_at: 0, next_changes_at: 0, changes_failures: 0,
        http_boot_at: 0, boot_failures: 0, reported: {}
      }
      log "* INFO: Remote Hotload Client server_available? #{server_available?}"
    end

    def server_available?
      return false if @server_ip_address.empty?
      runtime = $orb
      platform = runtime.respond_to?(:platform) ? runtime.platform : nil
      platform != "Emscripten"
    end

    def server_base
      "http://#{@server_ip_address}:#{@server_port}/"
    end

    def tick(_args)
      return nil unless server_available?
      s = @state
      unless s[:notified]
        s[:notified] = true
        spam "* REMOTE HOTLOAD INFO: Hotload server found at #{@server_ip_address}:#{@server_port}."
      end
      write_queued_files
      receive_file
      request_next_file
      poll_changes
      boot_handshake
      nil
    end

    # Times of the changes list ("seconds" or "seconds.micros") as
    # Integer microseconds; nil for anything else.
    def self.micros(text)
      seconds, fraction = text.to_s.strip.split(".", 2)
      return nil if seconds.nil? || seconds.empty? || seconds.bytesize > MAX_SECONDS_DIGITS || !digits?(seconds)
      fraction = (fraction || "").byteslice(0, 6)
      digits = 0
      digits += 1 while digits < fraction.bytesize && (48..57).include?(fraction.getbyte(digits))
      seconds.to_i * 1_000_000 + (fraction.byteslice(0, digits) + "000000").byteslice(0, 6).to_i
    end

    def self.digits?(text)
      text.each_byte.all? { |b| b >= 48 && b <= 57 }
    end

    # What the log shows of a text the server sent: its start, quoted.
    def self.excerpt(text)
      text = text.to_s
      return text.inspect if text.bytesize <= EXCERPT_BYTES
      "#{text.byteslice(0, EXCERPT_BYTES).inspect}... (#{text.bytesize} bytes)"
    end

    def max_download_bytes
      cvar = $cvars.is_a?(Hash) ? $cvars["hotload.max_download_bytes"] : nil
      value = cvar ? cvar.value : nil
      value.is_a?(Integer) && value > 0 ? value : DEFAULT_MAX_DOWNLOAD_BYTES
    end

    # Only relative Ruby files inside the game directory are ever written.
    def self.safe_source_path?(path)
      path = path.to_s
      return false if path.empty? || !path.end_with?(".rb")
      return false if path.start_with?("/") || path.include?("\\") || path.include?("\0")
      path.split("/").none? { |part| part.empty? || part == "." || part == ".." }
    end

    def self.safe_backup_name?(name)
      name = name.to_s
      !name.empty? && !name.include?("/") && !name.include?("\\") && !name.include?("..") && name.end_with?(".rb")
    end

    private

    def write_queued_files
      queue = @state[:write_file_queue]
      return if queue.empty?
      queue.each do |entry|
        path = entry[:path]
        log "* REMOTE HOTLOAD INFO: writing file #{path}"
        ok = begin
          $orb.write_file(path, entry[:text]) != false
        rescue Exception => e
          log "* REMOTE HOTLOAD ERROR: #{e.message}"
          false
        end
        log "* REMOTE HOTLOAD ERROR: writing #{path} failed." unless ok
        @state[:reloaded_files_times][path] = Kernel.global_tick_count if ok
      end
      queue.clear
    end

    def receive_file
      s = @state
      pending = s[:http_file_changes]
      return unless pending
      change = s[:processing_file_changes]
      if pending[:complete]
        if pending[:http_response_code] == 200
          data = pending[:response_data]
          log "* REMOTE HOTLOAD INFO: Loading #{change[:key]}: #{change[:latest_file]} (#{data.bytesize} bytes)"
          s[:write_file_queue] << { path: change[:key], text: data }
        elsif pending[:error] == "response too large"
          # The same file would be as large again: only a newer edit is fetched.
          log "* REMOTE HOTLOAD ERROR: #{change[:latest_file]} is larger than #{max_download_bytes} bytes " \
              "(cvar hotload.max_download_bytes); skipped."
        else
          retry_change(change, failure_text(pending))
        end
        clear_download
      elsif Kernel.global_tick_count - change[:requested_at] > DOWNLOAD_TIMEOUT_TICKS
        pending[:cancel] = true
        retry_change(change, "timed out")
        clear_download
      end
    end

    def failure_text(request)
      code = request[:http_response_code]
      code == -1 && request[:error] ? "failed (#{request[:error]})" : "answered #{code}"
    end

    def clear_download
      @state[:http_file_changes] = nil
      @state[:processing_file_changes] = nil
    end

    def self.backoff_ticks(failures)
      [BACKOFF_TICKS * (2**[failures - 1, 5].min), MAX_BACKOFF_TICKS].min
    end

    # A failed download goes to the back of the queue and waits a while, so
    # one missing file never holds up the others nor hammers the server;
    # after a few attempts it is given up.
    def retry_change(change, why)
      change[:attempts] = (change[:attempts] || 0) + 1
      if change[:attempts] >= MAX_ATTEMPTS
        log "* REMOTE HOTLOAD ERROR: Giving up on #{change[:latest_file]} (#{why})."
      else
        spam "* REMOTE HOTLOAD INFO: Download of #{change[:latest_file]} #{why}. Retrying."
        change[:not_before] = Kernel.global_tick_count + self.class.backoff_ticks(change[:attempts])
        @state[:changes_queue] << change
      end
    end

    def request_next_file
      s = @state
      return if s[:http_file_changes] || s[:changes_queue].empty?
      tick = Kernel.global_tick_count
      index = s[:changes_queue].index { |c| (c[:not_before] || 0) <= tick }
      return unless index
      change = s[:changes_queue].delete_at(index)
      latest = change[:latest_file]
      url = "#{server_base}/forge/#{latest}"
      spam "* REMOTE HOTLOAD INFO: Getting new version of #{latest} (#{url})."
      request = $orb.http_get(url, nil, max_response_bytes: max_download_bytes)
      if request
        change[:requested_at] = tick
        s[:processing_file_changes] = change
        s[:http_file_changes] = request
      else
        retry_change(change, "could not start")
      end
    end

    # A request still running after the time-out is cancelled and counts as
    # failed.
    def timed_out?(request, started_at)
      return false if request[:complete] || Kernel.global_tick_count - started_at <= DOWNLOAD_TIMEOUT_TICKS
      request[:cancel] = true
      true
    end

    def poll_changes
      s = @state
      request = s[:http_changes]
      tick = Kernel.global_tick_count
      if request && (request[:complete] || timed_out?(request, s[:http_changes_at]))
        s[:http_changes] = nil
        if request[:complete] && request[:http_response_code] == 200
          s[:changes_failures] = 0
          queue_changes(request[:response_data])
        else
          s[:changes_failures] += 1
          s[:next_changes_at] = tick + self.class.backoff_ticks(s[:changes_failures])
          why = request[:complete] ? failure_text(request) : "timed out"
          report_once("changes #{why}", "* REMOTE HOTLOAD WARNING: The changes list #{why}; trying again later.")
        end
      end
      return unless s[:booted_at] && tick % POLL_INTERVAL == 0 && tick > FIRST_POLL_AFTER
      return if s[:http_changes] || tick < s[:next_changes_at]
      url = "#{server_base}forge/changes/"
      spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{url}"
      s[:http_changes] = $orb.http_get(url, nil, max_response_bytes: max_download_bytes)
      s[:http_changes_at] = tick
    end

    def queue_changes(text)
      s = @state
      greatest_before = s[:greatest_tick]
      s[:last_greatest_tick] = greatest_before
      # split walks the text once; lines are taken apart one by one.
      text.to_s.split("\n").each do |line|
        next if line.strip.empty?
        latest, time_text, key = line.split(",", 3).map { |part| part.to_s.strip }
        time = self.class.micros(time_text)
        unless time && key && !key.empty?
          report_once(line, "* REMOTE HOTLOAD WARNING: Skipping a line of the changes list: #{self.class.excerpt(line)}")
          next
        end
        latest = latest.sub("tmp/src_backup/", "")
        next unless time > greatest_before
        unless self.class.safe_source_path?(key) && self.class.safe_backup_name?(latest)
          report_once(line, "* REMOTE HOTLOAD ERROR: Ignoring #{self.class.excerpt(key)}: only relative .rb files are fetched.")
          next
        end
        s[:greatest_tick] = time if time > s[:greatest_tick]
        known = s[:changes][key]
        next unless time > (known ? known[:updated_at] : 0)
        spam "* REMOTE HOTLOAD INFO: Queueing file #{latest} for update."
        change = { key: key, latest_file: latest, updated_at: time }
        s[:changes][key] = change
        s[:changes_queue].delete_if { |queued| queued[:key] == key }
        s[:changes_queue] << change
      end
    end

    # Logs a problem the first time it is seen; a server that sends the same
    # bad line on every poll does not flood the log.
    def report_once(what, message)
      reported = @state[:reported]
      what = what.bytesize > 256 ? what.byteslice(0, 256) : what
      return if reported.key?(what)
      reported.shift while reported.size >= MAX_REPORTED
      reported[what] = true
      log message
    end

    def boot_handshake
      s = @state
      return if s[:booted_at]
      s[:http_boot_debounce] = [[s[:http_boot_debounce] - 1, 0].max, MAX_BACKOFF_TICKS].min
      return if s[:http_boot_debounce] > 0
      request = s[:http_boot]
      if request.nil?
        url = "#{server_base}forge/boot/"
        spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{url}"
        s[:http_boot] = $orb.http_get(url, nil, max_response_bytes: max_download_bytes)
        s[:http_boot_at] = Kernel.global_tick_count
        s[:http_boot_debounce] = BOOT_RETRY_TICKS unless s[:http_boot]
      elsif request[:complete] || timed_out?(request, s[:http_boot_at])
        s[:http_boot] = nil
        ok = request[:complete] && request[:http_response_code] == 200
        boot = ok ? self.class.micros(request[:response_data]) : nil
        if boot
          s[:greatest_tick] = s[:last_greatest_tick] = s[:booted_at] = boot
          spam "* REMOTE HOTLOAD INFO: HTTP GET for local_state. boot.txt succeeded."
          spam "* REMOTE HOTLOAD INFO: Looking for changes after: #{request[:response_data].to_s.strip}."
        else
          if ok
            report_once("boot #{request[:response_data].to_s.byteslice(0, 256)}",
                        "* REMOTE HOTLOAD WARNING: The boot time is not a time: #{self.class.excerpt(request[:response_data])}")
          end
          spam "* REMOTE HOTLOAD INFO: HTTP GET for boot.txt failed. Retrying."
          s[:boot_failures] += 1
          s[:http_boot_debounce] = [BOOT_RETRY_TICKS, self.class.backoff_ticks(s[:boot_failures])].max
        end
      end
    end

    def log(text)
      ORB::Log.info(text.to_s)
    end

    def spam(text)
      ORB::Log.spam(text.to_s)
    end
  end

  class RemoteHotloadClientWrapper
    attr_reader :client

    def initialize(client)
      @client = client
    end

    def server_available?
      @client.server_available?
    end

    # Whatever the server sends, the game keeps ticking: an error in the
    # client is logged once and the client goes on at the next tick.
    def tick(args)
      @client.tick(args)
    rescue StandardError => e
      message = "* REMOTE HOTLOAD ERROR: #{e.class}: #{RemoteHotloadClient.excerpt(e.message)}"
      return nil if @last_error == message
      @last_error = message
      ORB::Log.info(message)
      nil
    end
  end
end
