// Shared fixture for unit tests of native bindings: each test gets its own
// interpreter with the bindings, rooted in a folder of its own under the
// temporary root, and a way to hand it bytes as the global $data.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <mruby.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <SDL.h>

#include "bindings/ffi.h"
#include "mruby_run.h"
#include "temp_vfs.h"

class FfiTest : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;
    std::string dir;

    void SetUp() override
    {
        dir = temp_root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir);
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        ASSERT_TRUE(ffi_init(dir.c_str(), dir.c_str(), mrb, nullptr)) << SDL_GetError();
    }

    void TearDown() override
    {
        if (mrb) {
            mrb_close(mrb);
        }
    }

    void set_data(const std::string &bytes)
    {
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$data"), mrb_str_new(mrb, bytes.data(), (mrb_int)bytes.size()));
    }

    std::string run(const std::string &code) { return mruby_run(mrb, code); }
};
