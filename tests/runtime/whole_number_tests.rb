# Tests of the conversion of ticks, counts and exit statuses, run inside a
# game with `moonforge <game> --test tests/runtime/whole_number_tests.rb`.

def test_whole_number_accepts_integers_and_whole_floats args, assert
  [[30, 30], [30.0, 30], [-2.0, -2], [-0.0, 0], [60 / 2, 30], [2**62, 2**62],
   [9.0e18, 9_000_000_000_000_000_000]].each do |value, expected|
    got = ORB.whole_number(value, "The count")
    assert.equal! got, expected, "#{value.inspect}"
    assert.equal! got.class, Integer, "#{value.inspect} gives an Integer"
  end
end

def test_whole_number_refuses_everything_else args, assert
  [30.5, 0.0 / 0, 1.0 / 0, -1.0 / 0, 1e19, "30", nil, :thirty, [30]].each do |value|
    message = nil
    begin
      ORB.whole_number(value, "The count")
    rescue ArgumentError => e
      message = e.message
    end
    assert.equal! message, "The count must be a whole number (an Integer, or a Float without a fraction " \
                           "such as 30.0), not #{value.inspect}.", value.inspect
  end
end

def test_exit_status_conversion args, assert
  [[true, 0], [false, 1], [3, 3], [6 / 2, 3], [0, 0]].each do |status, expected|
    assert.equal! Kernel.__exit_status__(status), expected, status.inspect
  end
  [["3", TypeError], [nil, TypeError], [2.5, ArgumentError]].each do |status, error|
    raised = nil
    begin
      Kernel.__exit_status__(status)
    rescue StandardError => e
      raised = e.class
    end
    assert.equal! raised, error, status.inspect
  end
end

def test_system_exit_is_not_a_standard_error args, assert
  assert.false! SystemExit.new(0).is_a?(StandardError)
  assert.true! SystemExit.new(0).success?
  assert.equal! SystemExit.new(4).status, 4
end
