# ORB::Backup: every source file the runtime reloads in development is
# archived under "tmp/src_backup" (a dated copy and a latest copy), with a
# list of the latest copy of each file that the development web server
# publishes, so that a second device can follow the developer's edits.
module ORB
  class Backup
    BACKUP_DIR = "tmp/src_backup".freeze
    CHANGES_TXT = "#{BACKUP_DIR}/src_backup_changes.txt".freeze
    CHANGES_HTML = "#{BACKUP_DIR}/src_backup_changes.html".freeze
    CSS = "#{BACKUP_DIR}/src_backup.css".freeze
    INDEX_HTML = "#{BACKUP_DIR}/src_backup_index.html".freeze

    STYLE = <<~CSS.freeze
      body { font-family: sans-serif; margin: 2em; background: #fafafa; color: #222; }
      h1 { font-size: 1.4em; }
      h2 { font-size: 1.1em; margin-top: 1.5em; }
      code { background: #eee; padding: 0.1em 0.3em; }
      li { margin: 0.2em 0; }
    CSS

    # The start of every backup page, up to its heading.
    PAGE_HEAD = <<~HTML.freeze
      <!DOCTYPE html>
      <html>
      <head><meta charset="utf-8"><title>Moonforge Source Code Backup</title>
      <link rel="stylesheet" href="/src_backup.css"></head>
      <body>
      <h1>Moonforge Source Code Backup</h1>
    HTML

    INDEX = (PAGE_HEAD + <<~HTML).freeze
      <p><a href="/src_backup_changes.html">Recently changed files</a></p>
      </body>
      </html>
    HTML

    class << self
      # Archives one reloaded source file. Answers true when the copy and the
      # list were written; a failed write is logged and answers false.
      def backup_create(file, ffi_file:, production:)
        __backup_create__(file.to_s, ffi_file, production)
      rescue Exception => e
        ORB::Log.warn("* WARNING: Source backup of #{file} failed: #{e.message}")
        false
      end

      def __backup_create__(file, ffi_file, production)
        __write__(ffi_file, CSS, STYLE)
        __write__(ffi_file, INDEX_HTML, INDEX)
        return nil if production || file.include?("src_backup")
        unless @list_started
          __write__(ffi_file, CHANGES_TXT, "")
          @list_started = true
        end
        changes = parse_changes(ffi_file.read(CHANGES_TXT) || "")
        source = ffi_file.read(file)
        return nil if source.nil? || source.empty?

        now = Time.now
        stamp = format("%d.%06d", now.to_i, now.usec)
        name = flatten_path(file)
        latest = "#{BACKUP_DIR}/src_backup_#{name}.rb"
        day = format("%04d-%02d-%02d", now.year, now.month, now.day)
        archived = "#{BACKUP_DIR}/archived/#{day}/src_backup_#{name}_#{now.to_i}.rb"
        archived = "#{BACKUP_DIR}/archived/#{day}/src_backup_#{name}_#{stamp}.rb" if ffi_file.path_exists(archived)
        ok = __write__(ffi_file, archived, source) && __write__(ffi_file, latest, source)
        return false unless ok

        changes[file] = { latest_file: latest, updated_at: stamp, key: file }
        ok = __write__(ffi_file, CHANGES_TXT, changes_text(changes))
        __write__(ffi_file, CHANGES_HTML, changes_html(changes)) && ok
      end

      # The source path as one file name: "/" becomes "_" and ".rb" is
      # dropped (app/main.rb gives app_main). Underscores of the path itself
      # are written "~u" (and "~" as "~~"), so app/foo_bar.rb and
      # app/foo/bar.rb never share a name.
      def flatten_path(path)
        name = path.to_s
        name = name[0, name.length - 3] if name.end_with?(".rb")
        out = String.new
        name.each_char do |c|
          out << case c
                 when "/" then "_"
                 when "_" then "~u"
                 when "~" then "~~"
                 else c
                 end
        end
        out
      end

      # Lines "latest copy, time, key" by key, in the list's order.
      def parse_changes(text)
        changes = {}
        text.each_line do |line|
          next if line.strip.empty?
          latest, time, key = line.split(",", 3).map { |part| part.to_s.strip }
          next if key.nil? || key.empty?
          changes[key] = { latest_file: latest, updated_at: time, key: key }
        end
        changes
      end

      def changes_text(changes)
        changes.values.map { |c| "#{c[:latest_file]}, #{c[:updated_at]}, #{c[:key]}" }.join("\n")
      end

      def changes_html(changes)
        items = changes.values.map do |c|
          base = c[:latest_file].to_s.split("/").last
          "<li><a href=\"/#{escape_html(base)}\">#{escape_html(c[:key])}</a></li>"
        end
        PAGE_HEAD + <<~HTML
          <button onclick="fetch('/forge/eval/', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({code: '$orb.open_game_dir &quot;../tmp/src_backup/archived&quot;'})})">Open Archive on Computer</button>
          <h2>Backup Archive</h2>
          <p><code>../tmp/src_backup/archived</code></p>
          <h2>Recently Changed</h2>
          <ul>
          #{items.join("\n")}
          </ul>
          </body>
          </html>
        HTML
      end

      def escape_html(text)
        text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;")
      end

      # The boot time carries microseconds like the changes list, so files
      # loaded while the game started are not taken for later edits.
      def write_boot_time(runtime, time)
        text = time.respond_to?(:usec) ? format("%d.%06d", time.to_i, time.usec) : time.to_s
        written = runtime.write_file_root("#{BACKUP_DIR}/boot.txt", text)
        runtime.log_warn("* WARNING: #{BACKUP_DIR}/boot.txt could not be written.", "Engine") unless written
        written
      end

      # A refused write is reported once per path, and the caller learns of it.
      def __write__(ffi_file, path, text)
        ok = begin
          ffi_file.write_root(path, text) != false
        rescue Exception => e
          log_message = e.message
          false
        end
        unless ok
          @failed_paths ||= {}
          unless @failed_paths[path]
            @failed_paths[path] = true
            ORB::Log.warn("* WARNING: Source backup could not write #{path}. #{log_message}".strip)
          end
        end
        ok
      end
    end
  end
end
