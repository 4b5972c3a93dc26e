MRuby::Gem::Specification.new('moonforge-text') do |gem|
  gem.license = 'Same as Moonforge Orbkit'
  gem.author  = 'Moonforge Orbkit developers'
  gem.summary = 'Regexp and MatchData on Oniguruma (Ruby syntax), String methods complete on UTF-8 text'
  # String and Symbol methods that take a pattern replace the versions these
  # gems define, so they must load first.
  gem.add_dependency 'mruby-string-ext', core: 'mruby-string-ext'
  gem.add_dependency 'mruby-symbol-ext', core: 'mruby-symbol-ext'
  # Literals are checked while code compiles (a bad one is a SyntaxError).
  gem.add_dependency 'mruby-compiler', core: 'mruby-compiler'
  gem.linker.libraries << 'onig' << 'utf8proc'
end
