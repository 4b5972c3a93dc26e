# Time#strftime with Ruby's directives and flags, and Time#to_a. Written
# in Ruby on the engine's Time readers: formatting a clock is never hot.
class Time
  DAY_NAMES = %w[Sunday Monday Tuesday Wednesday Thursday Friday Saturday].freeze
  MONTH_NAMES = %w[January February March April May June July August September October November December].freeze

  # Composite directives and what they stand for.
  STRFTIME_COMPOSITES = {
    "c" => "%a %b %e %H:%M:%S %Y", "D" => "%m/%d/%y", "x" => "%m/%d/%y", "F" => "%Y-%m-%d",
    "T" => "%H:%M:%S", "X" => "%H:%M:%S", "R" => "%H:%M", "r" => "%I:%M:%S %p",
    "v" => "%e-%^b-%Y", "+" => "%a %b %e %H:%M:%S %Z %Y",
  }.freeze

  def to_a
    [sec, min, hour, day, month, year, wday, yday, dst?, zone]
  end

  def strftime(format)
    raise TypeError, "no implicit conversion of #{format.class} into String" unless format.is_a?(String)
    out = String.new
    i = 0
    n = format.size
    while i < n
      c = format[i]
      if c != "%" || i + 1 >= n
        out << c
        i += 1
        next
      end
      j = i + 1
      flags = String.new
      while j < n && "-_0^#".include?(format[j])
        flags << format[j]
        j += 1
      end
      width = nil
      while j < n && format[j] >= "0" && format[j] <= "9"
        width = (width || 0) * 10 + format[j].to_i
        j += 1
      end
      colons = 0
      while j < n && format[j] == ":"
        colons += 1
        j += 1
      end
      text = j < n ? __strftime_field__(format[j], flags, width, colons) : nil
      # An unknown directive stays as written.
      out << (text || format[i..j])
      i = j + 1
    end
    out
  end

  private

  def __strftime_field__(conv, flags, width, colons)
    case conv
    when "Y" then __strftime_number__(year, flags, width, 0)
    when "C" then __strftime_number__(year.div(100), flags, width, 2)
    when "y" then __strftime_number__(year % 100, flags, width, 2)
    when "m" then __strftime_number__(month, flags, width, 2)
    when "d" then __strftime_number__(day, flags, width, 2)
    when "e" then __strftime_number__(day, flags, width, 2, " ")
    when "j" then __strftime_number__(yday, flags, width, 3)
    when "H" then __strftime_number__(hour, flags, width, 2)
    when "k" then __strftime_number__(hour, flags, width, 2, " ")
    when "I" then __strftime_number__(__hour12__, flags, width, 2)
    when "l" then __strftime_number__(__hour12__, flags, width, 2, " ")
    when "M" then __strftime_number__(min, flags, width, 2)
    when "S" then __strftime_number__(sec, flags, width, 2)
    when "L" then __strftime_fraction__(width || 3)
    when "N" then __strftime_fraction__(width || 9)
    when "s" then __strftime_number__(to_i, flags, width, 1)
    when "u" then __strftime_number__(wday == 0 ? 7 : wday, flags, width, 1)
    when "w" then __strftime_number__(wday, flags, width, 1)
    when "U" then __strftime_number__((yday + 6 - wday).div(7), flags, width, 2)
    when "W" then __strftime_number__((yday + 6 - (wday + 6) % 7).div(7), flags, width, 2)
    when "G" then __strftime_number__(__iso_week__[0], flags, width, 4)
    when "g" then __strftime_number__(__iso_week__[0] % 100, flags, width, 2)
    when "V" then __strftime_number__(__iso_week__[1], flags, width, 2)
    when "A" then __strftime_text__(DAY_NAMES[wday], flags, width)
    when "a" then __strftime_text__(DAY_NAMES[wday][0, 3], flags, width)
    when "B" then __strftime_text__(MONTH_NAMES[month - 1], flags, width)
    when "b", "h" then __strftime_text__(MONTH_NAMES[month - 1][0, 3], flags, width)
    when "p" then __strftime_text__(hour < 12 ? "AM" : "PM", flags.include?("#") ? flags.delete("#") + "L" : flags, width)
    when "P" then __strftime_text__(hour < 12 ? "am" : "pm", flags, width)
    when "Z" then __strftime_text__(zone.to_s, flags, width)
    when "z" then __strftime_offset__(colons, flags, width)
    when "n" then "\n"
    when "t" then "\t"
    when "%" then "%"
    else
      composite = STRFTIME_COMPOSITES[conv]
      composite && __strftime_text__(strftime(composite), flags, width)
    end
  end

  def __strftime_number__(value, flags, width, default_width, default_pad = "0")
    return value.to_s if flags.include?("-")
    pad = flags.include?("_") ? " " : flags.include?("0") ? "0" : default_pad
    text = value.abs.to_s.rjust((width || default_width) - (value < 0 ? 1 : 0), pad)
    value < 0 ? "-" + text : text
  end

  def __strftime_text__(text, flags, width)
    text = text.upcase if flags.include?("^") || flags.include?("#")
    text = text.downcase if flags.include?("L")
    return text if width.nil? || flags.include?("-")
    text.rjust(width, flags.include?("0") ? "0" : " ")
  end

  def __strftime_fraction__(digits)
    (usec * 1000).to_s.rjust(9, "0").ljust(digits, "0")[0, digits]
  end

  def __strftime_offset__(colons, flags, width)
    offset = utc_offset
    sign = offset < 0 ? "-" : "+"
    hours, minutes = offset.abs.div(60).divmod(60)
    text = colons >= 1 ? format("%s%02d:%02d", sign, hours, minutes) : format("%s%02d%02d", sign, hours, minutes)
    width ? sign + text[1..].rjust(width - 1, flags.include?("_") ? " " : "0") : text
  end

  def __hour12__
    h = hour % 12
    h == 0 ? 12 : h
  end

  # ISO 8601 week-numbering year and week: weeks start on Monday and week 1
  # holds the year's first Thursday.
  def __iso_week__
    iso_wday = wday == 0 ? 7 : wday
    week = (yday - iso_wday + 10).div(7)
    y = year
    if week < 1
      y -= 1
      week = Time.__iso_weeks_in__(y)
    elsif week > Time.__iso_weeks_in__(y)
      y += 1
      week = 1
    end
    [y, week]
  end

  def self.__iso_weeks_in__(year)
    p = ->(y) { (y + y.div(4) - y.div(100) + y.div(400)) % 7 }
    p.call(year) == 4 || p.call(year - 1) == 3 ? 53 : 52
  end
end
