# mruby build configuration for Moonforge: one host build that yields the
# static library, mrbc, mruby and mruby-config, with mruby's own tests enabled.
# Used by scripts/build_mruby.sh through MRUBY_CONFIG; the build directory
# comes from MRUBY_BUILD_DIR (set by the script, always outside the clone).

MOONFORGE_ROOT = File.expand_path('../..', __dir__)

# The engine replaces mruby's Time and Random with its own; games get no sockets.
MOONFORGE_EXCLUDED_GEMS = %w(mruby-time mruby-random mruby-socket)

# With tests enabled, a test dependency becomes a real dependency linked into
# libmruby (mruby-io asks for mruby-time). An excluded name is dropped unless
# this build lists a gem of that name itself (the engine's own); mruby's own
# copy of an excluded gem must never be set up, whoever pulls it in.
module MoonforgeGemFilter
  def add_test_dependency(name, *requirements)
    if MOONFORGE_EXCLUDED_GEMS.include?(name) && !build.gems[name]
      $stderr.puts "build_config: not adding #{name} (test dependency of #{self.name})"
      return
    end
    super
  end

  def add_dependency(name, *requirements)
    if MOONFORGE_EXCLUDED_GEMS.include?(name) && !build.gems[name]
      fail "#{self.name} depends on #{name}, which this build leaves out"
    end
    super
  end

  def setup
    if core? && MOONFORGE_EXCLUDED_GEMS.include?(name)
      fail "mruby's #{name} must not be part of this build"
    end
    super
  end
end
MRuby::Gem::Specification.prepend(MoonforgeGemFilter)

# rake would write build_config.rb.lock beside this file, inside the clone.
MRuby::Lockfile.disable

MRuby::Build.new do |conf|
  # enable_cxx_exception switches the linker to g++ only when the gcc toolchain
  # is already set, so the toolchain must come first.
  conf.toolchain :gcc
  conf.enable_cxx_exception

  # Strings are UTF-8 text: size, [], reverse and the like count characters.
  conf.defines << 'MRB_UTF8_STRING'

  # mruby's own -O3 stays: the interpreter loop is the hot path of game logic.
  # scripts/build_mruby.sh builds twice: "generate" instruments the code for a
  # run of scripts/mruby/profile_training.rb, "use" compiles with its counts
  # (branch layout, inlining and register use follow what game logic runs;
  # code the run never reached is optimised as usual).
  profile = case ENV['MOONFORGE_MRUBY_PROFILE']
            when nil, '' then []
            when 'generate' then %w(-fprofile-generate -fprofile-update=single)
            when 'use' then %w(-fprofile-use -fprofile-partial-training -fprofile-correction -Wno-missing-profile)
            else fail "MOONFORGE_MRUBY_PROFILE must be generate or use"
            end
  conf.compilers.each do |c|
    c.flags = c.flags.flatten
    c.flags << '-g' unless c.flags.include?('-g')
    c.flags.concat(profile)
  end
  conf.linker.flags = conf.linker.flags.flatten + profile

  # rational and complex redefine Integer#/; rational-complex-division.patch
  # keeps Integer / Integer a Float there too.
  %w(
    mruby-array-ext mruby-class-ext mruby-compar-ext mruby-enum-ext
    mruby-enum-chain mruby-enum-lazy mruby-hash-ext mruby-kernel-ext
    mruby-numeric-ext mruby-object-ext mruby-proc-ext mruby-range-ext
    mruby-string-ext mruby-symbol-ext mruby-toplevel-ext
    mruby-catch mruby-enumerator mruby-error mruby-eval mruby-exit mruby-fiber
    mruby-io mruby-math mruby-metaprog mruby-method mruby-objectspace mruby-pack
    mruby-print mruby-sleep mruby-sprintf mruby-struct
    mruby-rational mruby-complex
    mruby-compiler mruby-bin-mrbc mruby-bin-mruby mruby-bin-config
  ).each { |name| conf.gem core: name }

  # The engine's own gems (Time, Random, ...): every directory under runtime/gems.
  Dir.glob("#{MOONFORGE_ROOT}/runtime/gems/*/").sort.each do |dir|
    conf.gem File.expand_path(dir)
  end

  conf.enable_test
  conf.enable_bintest
end
