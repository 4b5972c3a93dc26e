# ORB::Backup: archives of reloaded source files under "tmp/src_backup".
module ORB
  class Backup
    BACKUP_DIR = "tmp/src_backup".freeze

    def self.backup_create(_file, ffi_file:, production:)
      nil
    end

    def self.write_boot_time(runtime, unix_time)
      written = runtime.write_file_root("#{BACKUP_DIR}/boot.txt", unix_time.to_s)
      runtime.log_warn("* WARNING: #{BACKUP_DIR}/boot.txt could not be written.", "Engine") unless written
      written
    end
  end
end
