# Tests of the source backups and of the remote hot-reload client's
# bookkeeping, run inside a game with
# `moonforge <game> --test tests/runtime/backup_tests.rb`. Files go to an
# in-memory stand-in of FFI::File.

class BackupTestFiles
  attr_reader :files

  def initialize(files = {})
    @files = files
  end

  def read(path)
    @files[path]
  end

  def write_root(path, text)
    @files[path] = text
    true
  end

  def path_exists(path)
    @files.key?(path)
  end
end

def backup_test_fresh
  ORB::Backup.instance_variable_set(:@list_started, nil)
  ORB::Backup.instance_variable_set(:@failed_paths, nil)
end

def test_flattened_names_never_collide args, assert
  names = ["app/main.rb", "app/foo_bar.rb", "app/foo/bar.rb", "app/foo~ubar.rb", "app/foo__bar.rb",
           "app/foo_/bar.rb", "app/foo/_bar.rb", "app/main.rbc", "app/mainc.rb"].map do |path|
    ORB::Backup.flatten_path(path)
  end
  assert.equal! names[0], "app_main"
  assert.equal! names.uniq.length, names.length, names.inspect
end

def test_backup_keeps_a_dated_copy_a_latest_copy_and_one_line_per_file args, assert
  backup_test_fresh
  files = BackupTestFiles.new("app/main.rb" => "def tick args; end\n", "app/foo_bar.rb" => "A = 1\n",
                              "app/foo/bar.rb" => "B = 2\n")
  3.times { ORB::Backup.backup_create("app/main.rb", ffi_file: files, production: false) }
  ORB::Backup.backup_create("app/foo_bar.rb", ffi_file: files, production: false)
  ORB::Backup.backup_create("app/foo/bar.rb", ffi_file: files, production: false)
  lines = files.read("tmp/src_backup/src_backup_changes.txt").split("\n")
  assert.equal! lines.map { |l| l.split(", ")[2] }, ["app/main.rb", "app/foo_bar.rb", "app/foo/bar.rb"]
  assert.equal! lines.map { |l| l.split(", ")[0] },
                ["tmp/src_backup/src_backup_app_main.rb", "tmp/src_backup/src_backup_app_foo~ubar.rb",
                 "tmp/src_backup/src_backup_app_foo_bar.rb"]
  assert.equal! files.read("tmp/src_backup/src_backup_app_foo~ubar.rb"), "A = 1\n"
  assert.equal! files.read("tmp/src_backup/src_backup_app_foo_bar.rb"), "B = 2\n"
  archived = files.files.keys.select { |k| k.start_with?("tmp/src_backup/archived/") && k.include?("app_main") }
  assert.equal! archived.length, 3, "every save of the same second keeps its own archived copy"
  times = lines.map { |l| ORB::RemoteHotloadClient.micros(l.split(", ")[1]) }
  assert.true! times == times.sort && times.uniq.length == 3, times.inspect
  assert.true! files.read("tmp/src_backup/src_backup_changes.html").include?("<a href=\"/src_backup_app_main.rb\">app/main.rb</a>")
end

def test_no_backups_in_production_or_of_backups args, assert
  backup_test_fresh
  files = BackupTestFiles.new("app/main.rb" => "x", "tmp/src_backup/src_backup_app_main.rb" => "y")
  ORB::Backup.backup_create("app/main.rb", ffi_file: files, production: true)
  ORB::Backup.backup_create("tmp/src_backup/src_backup_app_main.rb", ffi_file: files, production: false)
  assert.nil! files.read("tmp/src_backup/src_backup_changes.txt")
end

def test_a_refused_write_is_reported args, assert
  backup_test_fresh
  files = BackupTestFiles.new("app/main.rb" => "x")
  def files.write_root(path, text)
    false
  end
  assert.equal! ORB::Backup.backup_create("app/main.rb", ffi_file: files, production: false), false
end

def test_times_and_paths_the_client_accepts args, assert
  [["1765612345", 1765612345000000], ["1765612345.5", 1765612345500000],
   [" 1765612345.000001 ", 1765612345000001], ["", nil], ["abc", nil], ["-5", nil],
   ["1" * 40, nil], ["999999999999", 999999999999000000], ["1765612345.25xyz", 1765612345250000],
   ["12.3.4", 12300000], ["1,5", nil]].each do |text, micros|
    assert.equal! ORB::RemoteHotloadClient.micros(text), micros, text.inspect
  end
  [["app/main.rb", true], ["app/x/y.rb", true], ["../x.rb", false], ["app/../x.rb", false],
   ["/etc/x.rb", false], ["app/x.txt", false], ["app//x.rb", false], ["app\\x.rb", false]].each do |path, ok|
    assert.equal! ORB::RemoteHotloadClient.safe_source_path?(path), ok, path
  end
end

def test_client_queues_only_newer_changes args, assert
  client = ORB::RemoteHotloadClient.new("", 9001)
  state = client.state
  state[:booted_at] = state[:greatest_tick] = ORB::RemoteHotloadClient.micros("1000")
  list = "tmp/src_backup/src_backup_app_main.rb, 1000.250000, app/main.rb\n" \
         "tmp/src_backup/src_backup_app_a.rb, 999, app/a.rb\n" \
         "tmp/src_backup/src_backup_evil.rb, 1001, ../evil.rb\n" \
         "tmp/src_backup/src_backup_app_b.rb, 1000.5, app/b.rb"
  client.send(:queue_changes, list)
  assert.equal! state[:changes_queue].map { |c| c[:key] }, ["app/main.rb", "app/b.rb"]
  assert.equal! state[:changes_queue][0][:latest_file], "src_backup_app_main.rb"
  # A second edit of main.rb within the same second is still newer.
  state[:changes_queue].clear
  client.send(:queue_changes, list.sub("1000.250000", "1000.750000"))
  assert.equal! state[:changes_queue].map { |c| c[:key] }, ["app/main.rb"]
  client.send(:queue_changes, list.sub("1000.250000", "1000.750000"))
  assert.equal! state[:changes_queue].length, 1, "an unchanged list queues nothing again"
end

def test_failed_downloads_go_to_the_back_of_the_queue args, assert
  client = ORB::RemoteHotloadClient.new("", 9001)
  state = client.state
  first = { key: "app/a.rb", latest_file: "src_backup_app_a.rb", requested_at: Kernel.global_tick_count }
  second = { key: "app/b.rb", latest_file: "src_backup_app_b.rb" }
  state[:changes_queue] << second
  state[:processing_file_changes] = first
  state[:http_file_changes] = { complete: true, http_response_code: 404, response_data: "" }
  client.send(:receive_file)
  assert.nil! state[:http_file_changes]
  assert.equal! state[:changes_queue].map { |c| c[:key] }, ["app/b.rb", "app/a.rb"]
  assert.equal! state[:write_file_queue], []
end
