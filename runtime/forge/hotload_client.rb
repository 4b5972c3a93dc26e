# Remote hot-reload client: a copy of the game on a second device follows
# the source changes that a developer machine publishes through its
# development web server. After a boot handshake it polls the list of
# changed files once a second, downloads each newer file (one at a time)
# and writes it into its own game directory, where the ordinary hot reload
# picks it up. Times are compared in microseconds, so an edit saved within
# an already polled second is still seen.
module ORB
  class RemoteHotloadClient
    NOTES = "This entity is used by Moonforge Orbkit to provide you hotloading on remote machines.".freeze
    POLL_INTERVAL = 60
    FIRST_POLL_AFTER = 300
    BOOT_RETRY_TICKS = 120
    # A download that has not completed after this many ticks is dropped and
    # tried again later, as is one that answered anything but 200.
    DOWNLOAD_TIMEOUT_TICKS = 600
    MAX_ATTEMPTS = 5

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
        reloaded_files_times: {}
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
    # Integer microseconds.
    def self.micros(text)
      seconds, fraction = text.to_s.strip.split(".", 2)
      return nil if seconds.nil? || seconds.empty? || !seconds.each_char.all? { |c| c >= "0" && c <= "9" }
      fraction = (fraction || "").each_char.take_while { |c| c >= "0" && c <= "9" }.join
      seconds.to_i * 1_000_000 + (fraction + "000000")[0, 6].to_i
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
          log "* REMOTE HOTLOAD INFO: Loading #{change[:key]}: #{change[:latest_file]}"
          log pending[:response_data]
          s[:write_file_queue] << { path: change[:key], text: pending[:response_data] }
        else
          retry_change(change, "answered #{pending[:http_response_code]}")
        end
        clear_download
      elsif Kernel.global_tick_count - change[:requested_at] > DOWNLOAD_TIMEOUT_TICKS
        pending[:cancel] = true
        retry_change(change, "timed out")
        clear_download
      end
    end

    def clear_download
      @state[:http_file_changes] = nil
      @state[:processing_file_changes] = nil
    end

    # A failed download goes to the back of the queue, so one missing file
    # never holds up the others; after a few attempts it is given up.
    def retry_change(change, why)
      change[:attempts] = (change[:attempts] || 0) + 1
      if change[:attempts] >= MAX_ATTEMPTS
        log "* REMOTE HOTLOAD ERROR: Giving up on #{change[:latest_file]} (#{why})."
      else
        spam "* REMOTE HOTLOAD INFO: Download of #{change[:latest_file]} #{why}. Retrying."
        @state[:changes_queue] << change
      end
    end

    def request_next_file
      s = @state
      return if s[:http_file_changes] || s[:changes_queue].empty?
      change = s[:changes_queue].shift
      latest = change[:latest_file]
      url = "#{server_base}/forge/#{latest}"
      spam "* REMOTE HOTLOAD INFO: Getting new version of #{latest} (#{url})."
      request = $orb.http_get(url)
      if request
        change[:requested_at] = Kernel.global_tick_count
        s[:processing_file_changes] = change
        s[:http_file_changes] = request
      else
        retry_change(change, "could not start")
      end
    end

    def poll_changes
      s = @state
      request = s[:http_changes]
      if request && request[:complete]
        s[:http_changes] = nil
        queue_changes(request[:response_data]) if request[:http_response_code] == 200
      end
      tick = Kernel.global_tick_count
      return unless s[:booted_at] && tick % POLL_INTERVAL == 0 && tick > FIRST_POLL_AFTER
      return if s[:http_changes]
      url = "#{server_base}forge/changes/"
      spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{url}"
      s[:http_changes] = $orb.http_get(url)
    end

    def queue_changes(text)
      s = @state
      greatest_before = s[:greatest_tick]
      s[:last_greatest_tick] = greatest_before
      text.to_s.each_line do |line|
        next if line.strip.empty?
        latest, time, key = line.split(",", 3).map { |part| part.to_s.strip }
        time = self.class.micros(time)
        next unless time && key
        latest = latest.sub("tmp/src_backup/", "")
        next unless time > greatest_before
        unless self.class.safe_source_path?(key) && self.class.safe_backup_name?(latest)
          log "* REMOTE HOTLOAD ERROR: Ignoring #{key.inspect}: only relative .rb files are fetched."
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

    def boot_handshake
      s = @state
      return if s[:booted_at]
      s[:http_boot_debounce] = [[s[:http_boot_debounce] - 1, 0].max, BOOT_RETRY_TICKS].min
      return if s[:http_boot_debounce] > 0
      request = s[:http_boot]
      if request.nil?
        url = "#{server_base}forge/boot/"
        spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{url}"
        s[:http_boot] = $orb.http_get(url)
        s[:http_boot_debounce] = BOOT_RETRY_TICKS unless s[:http_boot]
      elsif request[:complete]
        s[:http_boot] = nil
        boot = request[:http_response_code] == 200 ? self.class.micros(request[:response_data]) : nil
        if boot
          s[:greatest_tick] = s[:last_greatest_tick] = s[:booted_at] = boot
          spam "* REMOTE HOTLOAD INFO: HTTP GET for local_state. boot.txt succeeded."
          spam "* REMOTE HOTLOAD INFO: Looking for changes after: #{request[:response_data].to_s.strip}."
        else
          spam "* REMOTE HOTLOAD INFO: HTTP GET for boot.txt failed. Retrying."
          s[:http_boot_debounce] = BOOT_RETRY_TICKS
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

    def tick(args)
      @client.tick(args)
    end
  end
end
