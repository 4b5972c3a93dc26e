# each_line and lines on one native pass over the bytes (src/lines.cpp).
class String
  def each_line(separator = "\n", chomp: false, &block)
    return __line_array(separator, chomp).each unless block
    __line_array(separator, chomp).each(&block)
    self
  end

  def lines(separator = "\n", chomp: false, &block)
    lines = __line_array(separator, chomp)
    lines.each(&block) if block
    lines
  end
end
