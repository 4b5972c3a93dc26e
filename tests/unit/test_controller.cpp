// Controllers and raw joysticks through SDL virtual joysticks inside the
// process: hot plug into the four player slots, the press cycle over steps,
// stick and trigger thresholds, disconnects, `controller.config_ui` and raw
// joystick reports. The script host's calls are recorded as text.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "config/log_cvars.h"
#include "engine/script_host.h"
#include "bindings/ffi.h"
#include "input/controller.h"
#include "input/joysticks.h"
#include "log_capture.h"

// A single global game shared by every test. The controller code gets its address and writes
// `key_states`. SetUp zeroes those states because they would otherwise carry over from the
// previous test.
game the_game;

namespace {

// Opened once in SetUpTestSuite and closed in TearDownTestSuite. The controller code reaches it
// through `script_host_mrb`, so it must be open before `controller_init` and before any event is
// handled.
mrb_state *test_mrb;
// Holds the recorded calls in order. It gets both the script host calls and the key reports that
// `step` writes, so the two interleave exactly as they happened. SetUp clears it, and tests clear
// it between phases.
std::vector<std::string> calls;

}   // namespace

// The script host's entry points, recorded as "name(arg, arg)".
mrb_value script_host_call(mrb_sym mid, mrb_int argc, const mrb_value *argv)
{
    // The symbol's name starts the record, so a call to `controller_one_disconnected` with no
    // arguments becomes `controller_one_disconnected()`.
    std::string s = mrb_sym_name(test_mrb, mid);
    s += "(";
    for (mrb_int i = 0; i < argc; i++) {
        // `mrb_inspect` gives each argument in Ruby literal form. A string therefore appears
        // quoted, as in `"Test Pad"`, and a boolean appears as `true` or `false`.
        mrb_value v = mrb_inspect(test_mrb, argv[i]);
        if (i)
            s += ", ";
        // The text is appended by pointer and length, so it does not depend on a terminator in the
        // Ruby string.
        s.append(RSTRING_PTR(v), RSTRING_LEN(v));
    }
    // For example, `controller_one_connected` called with the string `Test Pad` is recorded as
    // `controller_one_connected("Test Pad")`.
    calls.push_back(s + ")");
    // The controller code receives nil as the script's answer to every call.
    return mrb_nil_value();
}

// The controller code takes its interpreter from here. Because `test_mrb` is reset to null in
// TearDownTestSuite, no controller call may come after that.
mrb_state *script_host_mrb(void) { return test_mrb; }

namespace {

// The virtual pad's ids. The connection log in the hot plug test expects them printed as 0x1234
// and 0x5678.
const Uint16 PAD_VENDOR = 0x1234, PAD_PRODUCT = 0x5678;

// One virtual device attached by a test. The instance id stays fixed while device indices shift,
// and -1 marks a device that has already been detached.
struct device {
    SDL_JoystickID id = -1;
    SDL_Joystick *joy = nullptr;   // the test's own handle, for setting values
};

// A game controller type device with six axes and fifteen buttons. These counts cover the a0 to a5
// and b0 to b14 that `pad_mapping` refers to.
SDL_VirtualJoystickDesc pad_desc()
{
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.nhats = 0;
    d.vendor_id = PAD_VENDOR;
    d.product_id = PAD_PRODUCT;
    d.name = "Test Pad";
    return d;
}

// A plain joystick with two axes, four buttons and one hat. Tests override the vendor and product
// ids to get a distinct device, or to get one that the controller code logs as ignored.
SDL_VirtualJoystickDesc stick_desc(Uint16 vendor = 0x1111, Uint16 product = 0x2222)
{
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    d.naxes = 2;
    d.nbuttons = 4;
    d.nhats = 1;
    d.vendor_id = vendor;
    d.product_id = product;
    d.name = "Stick";
    return d;
}

// Device indices move as joysticks come and go, so the current index is looked up from the stable
// instance id each time. It returns -1 when no attached device has that id.
int index_of(SDL_JoystickID id)
{
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id)
            return i;
    return -1;
}

std::string guid_text(SDL_JoystickGUID g)
{
    // 32 hex characters plus the terminator.
    char buf[33];
    SDL_JoystickGetGUIDString(g, buf, sizeof buf);
    return buf;
}

// The pad layout in SDL's button order; the triggers read the positive half
// of their axes, so the virtual axis value is the trigger value.
std::string pad_mapping;

// Each test attaches virtual devices, drives them through `pump` or `step`, then checks the
// recorded calls, the log and the key states. TearDown detaches whatever is left.
class ControllerTest : public ::testing::Test {
protected:
    // The storage behind the `controller.config_ui` cvar registered in SetUp. Tests assign it
    // directly to switch modes between attaches.
    Sint32 config_ui = 0;
    // `push_back` on a deque keeps references to earlier elements valid. That is why references
    // returned by `attach`, and pointers taken to them, survive later attaches.
    std::deque<device> devices;   // stable references across attach
    // Filled by `controller_poll` as four players by four stick axes. Each row is indexed like
    // SDL's axis order from LEFTX to RIGHTY, so LEFTX at 30000 for player one lands in
    // `axes[0][0]`.
    Sint16 axes[4][4];

    static void SetUpTestSuite()
    {
        // The dummy video driver lets SDL start with no display.
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        // `controller_init` receives the interpreter, so the interpreter is opened first.
        test_mrb = mrb_open();
        controller_init(test_mrb);

        // A mapping for a virtual GUID matches only with its CRC (hex
        // characters 4 to 7) written as zeros; learn the GUID from a probe.
        SDL_VirtualJoystickDesc d = pad_desc();
        // The probe's index is used only to read its GUID and is detached at once. The mapping is
        // then registered before any test attaches a pad, so every pad attached later is
        // recognised as a game controller.
        int i = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(i, 0) << SDL_GetError();
        std::string g = guid_text(SDL_JoystickGetDeviceGUID(i));
        SDL_JoystickDetachVirtual(i);
        g.replace(4, 4, "0000");
        // The button numbers follow SDL's controller button order. Tests can therefore pass a
        // controller button constant, such as `SDL_CONTROLLER_BUTTON_A`, as the virtual joystick
        // button index.
        pad_mapping = g + ",Test Pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
                          "leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,"
                          "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:+a4,righttrigger:+a5";
        ASSERT_GE(SDL_GameControllerAddMapping(pad_mapping.c_str()), 0) << SDL_GetError();
        // The probe's added and removed events are drained here, so they never reach the first
        // test's `pump`.
        SDL_Event e;
        SDL_PumpEvents();
        while (SDL_PollEvent(&e)) {
        }
    }

    static void TearDownTestSuite()
    {
        // The interpreter is closed before `SDL_Quit`, after every test in the suite has run.
        mrb_close(test_mrb);
        test_mrb = nullptr;
        SDL_Quit();
    }

    void SetUp() override
    {
        // `cvar_quit` first drops the cvars of the previous test. The registration below then
        // binds `controller.config_ui` to this fixture's own `config_ui`.
        cvar_quit();
        // Spam level with no stdout and no file keeps every message available to `drain_log`.
        cvar_set("log.level", "spam");
        cvar_set("log.stdout", "false");
        cvar_set("log.filename", "");
        ASSERT_TRUE(log_init());
        ASSERT_TRUE(cvar_log_ready());
        ASSERT_TRUE(cvar_register_int("controller.config_ui", "", &config_ui, 0));
        // `the_game` is global, so key states left by the previous test are cleared.
        SDL_zero(the_game.key_states);
        // Log lines from setup are discarded, so each test reads only its own.
        drain_log();
        calls.clear();
    }

    void TearDown() override
    {
        // Leftover devices are detached and pumped, so the controller code handles their removal
        // before `controller_close_all` runs.
        for (device &d : devices)
            if (d.id != -1)
                detach(d);
        pump();
        controller_close_all();
        log_quit();
        cvar_quit();
    }

    device &attach(SDL_VirtualJoystickDesc d)
    {
        // The returned device index is valid only until devices change, so the instance id is
        // taken from it immediately.
        int i = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(i, 0) << SDL_GetError();
        device dev;
        dev.id = SDL_JoystickGetDeviceInstanceID(i);
        devices.push_back(dev);
        return devices.back();
    }

    SDL_Joystick *handle(device &d)
    {
        // The test's own handle is opened only when a test needs to set values, so tests that only
        // watch connections hold none.
        if (!d.joy)
            d.joy = SDL_JoystickOpen(index_of(d.id));
        return d.joy;
    }

    void detach(device &d)
    {
        // The virtual device is detached by its current index. After that the test's handle is
        // closed, and the id is set to -1 so TearDown skips the device.
        SDL_JoystickDetachVirtual(index_of(d.id));
        if (d.joy)
            SDL_JoystickClose(d.joy);
        d.joy = nullptr;
        d.id = -1;
    }

    // Every queued SDL event goes to `controller_handle_event` in queue order.
    static void pump()
    {
        SDL_Event e;
        SDL_PumpEvents();
        while (SDL_PollEvent(&e))
            controller_handle_event(&the_game, &e);
    }

    // One step's controller work in the loop's order: report the key
    // states, handle the events, poll.
    void step()
    {
        // Indexed by key state: 1 is a fresh press, 2 is held, 3 is a release. State 0 is skipped
        // before the lookup.
        static const char *const names[4] = {nullptr, "controller_key_down", "controller_key_held",
                                             "controller_key_up"};
        // Four players with 30 key slots each, matching `pending_presses`.
        for (int p = 0; p < 4; p++)
            for (int k = 0; k < 30; k++) {
                int &s = the_game.key_states[p][k];
                if (s == 0)
                    continue;
                // Players are reported 1-based. A fresh press of slot 15 for the first player
                // becomes `controller_key_down(1, 15)`.
                calls.push_back(std::string(names[s]) + "(" + std::to_string(p + 1) + ", " + std::to_string(k) + ")");
                // State 1 moves to 2, state 3 moves to 0, and state 2 stays at 2. So a press is
                // reported down once then held, and a release is reported up once then cleared.
                s = s == 1 ? 2 : s == 3 ? 0 : 2;
            }
        // Reporting comes before pump and poll. A change polled in one step is therefore reported
        // only in the next step.
        pump();
        controller_poll(&the_game, axes);
    }

    // The recorded calls without the raw joystick echo that every opened
    // pad also produces.
    static std::vector<std::string> player_calls()
    {
        std::vector<std::string> out;
        for (const auto &c : calls)
            if (c.rfind("rawjoystick_", 0) != 0)
                out.push_back(c);
        return out;
    }

    static std::vector<std::string> messages(const std::vector<logged> &log)
    {
        std::vector<std::string> out;
        for (const auto &e : log)
            out.push_back(e.message);
        return out;
    }

    static bool contains(const std::vector<std::string> &v, const std::string &s)
    {
        for (const auto &x : v)
            if (x == s)
                return true;
        return false;
    }

    // Returns the slots in state 1 for a 1-based player: pressed by the latest poll and not yet
    // reported.
    std::set<int> pending_presses(int player)
    {
        std::set<int> out;
        for (int k = 0; k < 30; k++)
            if (the_game.key_states[player - 1][k] == 1)
                out.insert(k);
        return out;
    }
};

TEST_F(ControllerTest, HotPlugFillsFourSlotsRefusesTheFifthAndReusesFreedSlots)
{
    // Pointers into the deque stay valid while the later pads are attached.
    device *pads[5];
    for (int i = 0; i < 5; i++)
        pads[i] = &attach(pad_desc());
    // One pump handles all five added events. Only four pads get slots, so four connected calls
    // are expected.
    pump();
    EXPECT_EQ(player_calls(),
              (std::vector<std::string>{"controller_one_connected(\"Test Pad\")", "controller_two_connected(\"Test Pad\")",
                                        "controller_three_connected(\"Test Pad\")",
                                        "controller_four_connected(\"Test Pad\")"}));

    auto log = messages(drain_log());
    SDL_Joystick *first = handle(*pads[0]);
    // SDL allocates the mapping text, so it is freed once the expected block has been built.
    char *mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUID(first));
    ASSERT_NE(mapping, nullptr);
    const std::vector<std::string> first_block = {
        "Game controller connect: idx=0 (Test Pad)",
        "New controller info:",
        "  Instance: " + std::to_string(pads[0]->id),
        "  Device name: Test Pad",
        "  Player index: " + std::to_string(SDL_JoystickGetPlayerIndex(first)),
        "  GUID: " + guid_text(SDL_JoystickGetGUID(first)),
        "  USB Vendor: 0x1234",
        "  USB Product: 0x5678",
        "  USB Product version: 0x0",
        std::string("  Controller Mapping: ") + mapping,
        "  Assigned to: player 1",
    };
    SDL_free(mapping);
    // The first pad's block must open the log exactly. The later pads' lines are only searched
    // for.
    ASSERT_GE(log.size(), first_block.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + first_block.size()), first_block);
    EXPECT_TRUE(contains(log, "  Assigned to: player 4"));
    EXPECT_TRUE(contains(log, "No available controller slots, ignoring."));
    EXPECT_FALSE(contains(log, "  Assigned to: player 5"));
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pads[4]->id), nullptr) << "the refused pad is closed again";

    // An added event for a device that already has a slot opens nothing.
    calls.clear();
    SDL_Event again;
    SDL_zero(again);
    again.type = SDL_CONTROLLERDEVICEADDED;
    // For an added event, `which` holds a device index. The removed event below holds an instance
    // id instead.
    again.cdevice.which = index_of(pads[1]->id);
    controller_handle_event(&the_game, &again);
    EXPECT_EQ(player_calls(), std::vector<std::string>{});
    EXPECT_TRUE(contains(messages(drain_log()),
                         "Game controller idx=" + std::to_string(again.cdevice.which) +
                             " is already player two's controller, ignoring."));

    // Player one leaves; the next pad takes the freed first slot.
    SDL_JoystickID gone = pads[0]->id;
    // The id was saved first because `detach` resets it to -1.
    detach(*pads[0]);
    pump();
    EXPECT_EQ(player_calls(), std::vector<std::string>{"controller_one_disconnected()"});
    log = messages(drain_log());
    EXPECT_TRUE(contains(log, "Game controller disconnect: instance=" + std::to_string(gone) + " (Test Pad)"));
    EXPECT_TRUE(contains(log, "This was player one's controller."));
    EXPECT_EQ(SDL_GameControllerFromInstanceID(gone), nullptr) << "the removed pad is closed";

    calls.clear();
    // Slots two to four are still held, so the new pad takes slot one, the only free slot.
    attach(pad_desc());
    pump();
    EXPECT_EQ(player_calls(), std::vector<std::string>{"controller_one_connected(\"Test Pad\")"});

    // The removal of a controller nobody holds is only named.
    calls.clear();
    drain_log();
    SDL_Event removed;
    SDL_zero(removed);
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    // No device has this instance id, which is why the log names it `[unknown]`.
    removed.cdevice.which = 987654;
    controller_handle_event(&the_game, &removed);
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_EQ(messages(drain_log()), std::vector<std::string>{"Game controller disconnect: instance=987654 ([unknown])"});
}

TEST_F(ControllerTest, HeldButtonGoesDownHeldUpOverSteps)
{
    device &pad = attach(pad_desc());
    // The first step handles the added event and assigns slot one. Its connected call is then
    // cleared.
    step();
    calls.clear();
    SDL_Joystick *j = handle(pad);

    // Button A presses key slot 15, as the table in the next test also shows.
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
    step();   // polled: pending press
    EXPECT_EQ(player_calls(), std::vector<std::string>{});
    step();   // reported down
    step();   // held
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 0);
    step();   // still reported held, release polled
    step();   // reported up
    step();   // idle
    // Trace: step 2 polls the press (state 1), step 3 reports down, step 4 reports held, step 5
    // reports held and polls the release (state 3), step 6 reports up, and step 7 reports nothing.
    EXPECT_EQ(player_calls(), (std::vector<std::string>{"controller_key_down(1, 15)", "controller_key_held(1, 15)",
                                                        "controller_key_held(1, 15)", "controller_key_up(1, 15)"}));
}

TEST_F(ControllerTest, ButtonsSticksAndTriggersPressTheirSlots)
{
    device &pad = attach(pad_desc());
    step();
    SDL_Joystick *j = handle(pad);
    struct input {
        bool axis;
        int which;
        Sint16 value;
        std::set<int> slots;
    };
    // Each case lists the slots newly pressed for player one. A d-pad button presses two slots;
    // for example, up presses 1 and 24, while the left stick reaches only 1 to 4. Stick and
    // trigger thresholds are exclusive at 20000: 20000 presses nothing and 20001 presses. The
    // right stick presses no slot but still shows in `axes`.
    const input cases[] = {
        {false, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, {1, 24}},
        {false, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1, {2, 25}},
        {false, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, {3, 26}},
        {false, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1, {4, 27}},
        {false, SDL_CONTROLLER_BUTTON_START, 1, {13}},
        {false, SDL_CONTROLLER_BUTTON_B, 1, {14}},
        {false, SDL_CONTROLLER_BUTTON_A, 1, {15}},
        {false, SDL_CONTROLLER_BUTTON_X, 1, {16}},
        {false, SDL_CONTROLLER_BUTTON_Y, 1, {17}},
        {false, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1, {18}},
        {false, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1, {19}},
        {false, SDL_CONTROLLER_BUTTON_LEFTSTICK, 1, {20}},
        {false, SDL_CONTROLLER_BUTTON_RIGHTSTICK, 1, {21}},
        {false, SDL_CONTROLLER_BUTTON_BACK, 1, {28}},
        {false, SDL_CONTROLLER_BUTTON_GUIDE, 1, {29}},
        {true, SDL_CONTROLLER_AXIS_LEFTX, 25000, {4}},
        {true, SDL_CONTROLLER_AXIS_LEFTX, 20000, {}},
        {true, SDL_CONTROLLER_AXIS_LEFTX, 20001, {4}},
        {true, SDL_CONTROLLER_AXIS_LEFTX, -20000, {}},
        {true, SDL_CONTROLLER_AXIS_LEFTX, -20001, {3}},
        {true, SDL_CONTROLLER_AXIS_LEFTY, -25000, {1}},
        {true, SDL_CONTROLLER_AXIS_LEFTY, 25000, {2}},
        {true, SDL_CONTROLLER_AXIS_RIGHTX, 30000, {}},
        {true, SDL_CONTROLLER_AXIS_RIGHTY, -30000, {}},
        {true, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 25000, {22}},
        {true, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000, {}},
        {true, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, {23}},
        {true, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20001, {23}},
    };
    for (const input &c : cases) {
        // `SCOPED_TRACE` labels any failure with the case, for example `axis 0 = 20001`.
        SCOPED_TRACE((c.axis ? "axis " : "button ") + std::to_string(c.which) + " = " + std::to_string(c.value));
        if (c.axis)
            SDL_JoystickSetVirtualAxis(j, c.which, c.value);
        else
            SDL_JoystickSetVirtualButton(j, c.which, (Uint8)c.value);
        pump();
        // Pump and poll are called without `step`, so key states are not advanced and a new press
        // stays at state 1.
        controller_poll(&the_game, axes);
        EXPECT_EQ(pending_presses(1), c.slots);
        // Only the four stick axes appear in `axes`; triggers do not. For example, LEFTX at 25000
        // expects `{25000, 0, 0, 0}` in player one's row.
        if (c.axis && c.which <= SDL_CONTROLLER_AXIS_RIGHTY) {
            Sint16 want[4] = {0, 0, 0, 0};
            want[c.which] = c.value;
            EXPECT_EQ(std::vector<Sint16>(axes[0], axes[0] + 4), std::vector<Sint16>(want, want + 4));
        }
        // Rows two to four stay zero because only player one holds a pad.
        for (int p = 1; p < 4; p++)
            EXPECT_EQ(std::vector<Sint16>(axes[p], axes[p] + 4), std::vector<Sint16>(4, 0));
        // The input is returned to rest and pumped, and the key states are cleared. Otherwise the
        // previous case's press would show in the next case's pending set.
        if (c.axis)
            SDL_JoystickSetVirtualAxis(j, c.which, 0);
        else
            SDL_JoystickSetVirtualButton(j, c.which, 0);
        pump();
        SDL_zero(the_game.key_states);
    }
}

TEST_F(ControllerTest, DisconnectReleasesHeldKeysAndZeroesSticks)
{
    device &pad = attach(pad_desc());
    step();
    SDL_Joystick *j = handle(pad);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTX, 30000);
    // The first step polls A (slot 15) and the stick past the threshold (slot 4). The second step
    // reports both down, and that report is then cleared.
    step();
    step();
    EXPECT_EQ(axes[0][0], 30000);
    calls.clear();

    detach(pad);
    step();   // the held keys are still reported, the slot empties
    EXPECT_EQ(std::vector<Sint16>(axes[0], axes[0] + 4), std::vector<Sint16>(4, 0));
    step();   // the game sees them go up
    step();
    // The held reports come before the disconnect call because `step` reports key states before it
    // pumps the removal event.
    EXPECT_EQ(player_calls(),
              (std::vector<std::string>{"controller_key_held(1, 4)", "controller_key_held(1, 15)",
                                        "controller_one_disconnected()", "controller_key_up(1, 4)",
                                        "controller_key_up(1, 15)"}));
}

TEST_F(ControllerTest, ConfigUiChoosesBetweenPlayersAndRawJoysticks)
{
    struct row {
        Sint32 ui;
        bool pad_is_player, pad_is_raw, stick_is_raw;
    };
    // Rows: at -1 the pad is a player and the stick is ignored. At 0 the pad is a player and the
    // stick is raw. At 1 the pad is only raw and the stick is raw.
    const row rows[] = {{-1, true, false, false}, {0, true, false, true}, {1, false, true, true}};
    for (const row &r : rows) {
        SCOPED_TRACE("config_ui " + std::to_string(r.ui));
        config_ui = r.ui;
        calls.clear();
        drain_log();
        device &pad = attach(pad_desc());
        SDL_JoystickID pad_id = pad.id;
        // The GUID is read by device index right after `attach`, while that index is still
        // current.
        std::string pad_guid = guid_text(SDL_JoystickGetDeviceGUID(index_of(pad_id)));
        device &stick = attach(stick_desc());
        SDL_JoystickID stick_id = stick.id;
        std::string stick_guid = guid_text(SDL_JoystickGetDeviceGUID(index_of(stick_id)));
        pump();

        std::vector<std::string> want;
        if (r.pad_is_player)
            want.push_back("controller_one_connected(\"Test Pad\")");
        if (r.pad_is_raw)
            want.push_back("rawjoystick_connected(" + std::to_string(pad_id) + ", \"Test Pad\", \"" + pad_guid + "\")");
        if (r.stick_is_raw)
            want.push_back("rawjoystick_connected(" + std::to_string(stick_id) + ", \"Stick\", \"" + stick_guid +
                           "\")");
        std::vector<std::string> got;
        // Only axis reports are filtered out. Unlike `player_calls`, this keeps
        // `rawjoystick_connected`, so the raw pad's connection is compared too.
        for (const auto &c : calls)
            if (c.rfind("rawjoystick_axis", 0) != 0)
                got.push_back(c);
        EXPECT_EQ(got, want);

        auto log = messages(drain_log());
        // The ignore message is expected exactly when `config_ui` is negative.
        EXPECT_EQ(contains(log, "New non-controller joystick connected, but cvar_controller_config_ui is set to not "
                                "configure them. Ignoring."),
                  r.ui < 0);
        if (r.stick_is_raw) {
            EXPECT_TRUE(contains(log, "New non-controller joystick connected! idx=" +
                                          std::to_string(index_of(stick_id)) +
                                          " name='Stick' vendor=0x1111, product=0x2222, ignore=false"));
            EXPECT_TRUE(contains(log, "Opened joystick 'Stick': idx=" + std::to_string(index_of(stick_id)) +
                                          " jid=" + std::to_string(stick_id) + " guid='" + stick_guid + "'"));
        }

        // Everything is cleaned up inside the loop, so each row starts with every slot free. That
        // is why the pad is expected as player one in every row.
        for (device &d : devices)
            if (d.id != -1)
                detach(d);
        pump();
        controller_close_all();
        devices.clear();
    }
}

TEST_F(ControllerTest, IgnoredReceiverIsLoggedAndNotOpened)
{
    // This vendor and product pair is logged with `ignore=true`. No raw or player call is expected
    // for it.
    device &odd = attach(stick_desc(0x046D, 0xC626));
    int index = index_of(odd.id);
    pump();
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_TRUE(contains(messages(drain_log()), "New non-controller joystick connected! idx=" + std::to_string(index) +
                                                    " name='Stick' vendor=0x46D, product=0xC626, ignore=true"));
}

TEST_F(ControllerTest, RawJoystickReportsAxesHatsButtonsAndRemoval)
{
    device &stick = attach(stick_desc());
    SDL_JoystickID id = stick.id;
    pump();
    // A plain stick produces only the raw connection call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("rawjoystick_connected(" + std::to_string(id) + ", \"Stick\", ", 0), 0u);

    // A repeated added event for the open stick reports nothing new.
    SDL_Event again;
    SDL_zero(again);
    again.type = SDL_JOYDEVICEADDED;
    // As with controller events, the added event carries a device index.
    again.jdevice.which = index_of(id);
    controller_handle_event(&the_game, &again);
    EXPECT_EQ(calls.size(), 1u);

    calls.clear();
    // Opening the test's handle and pumping may record reports. They are cleared so that only the
    // value changes below are compared.
    SDL_Joystick *j = handle(stick);
    pump();
    calls.clear();
    SDL_JoystickSetVirtualAxis(j, 1, -1234);
    SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_LEFTUP);
    SDL_JoystickSetVirtualButton(j, 2, 1);
    pump();
    SDL_JoystickSetVirtualButton(j, 2, 0);
    pump();
    const std::string n = std::to_string(id);
    // SDL sends an axis's resting value before its first movement, and
    // updates axes, then buttons, then hats.
    EXPECT_EQ(calls, (std::vector<std::string>{"rawjoystick_axis(" + n + ", 1, 0)", "rawjoystick_axis(" + n + ", 1, -1234)",
                                               "rawjoystick_button(" + n + ", 2, true)",
                                               "rawjoystick_hat(" + n + ", 0, 9)",
                                               "rawjoystick_button(" + n + ", 2, false)"}));

    calls.clear();
    drain_log();
    // The axis and hat are returned to rest and their reports discarded, so the removal is the
    // only call left.
    SDL_JoystickSetVirtualAxis(j, 1, 0);
    SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_CENTERED);
    pump();
    calls.clear();
    detach(stick);
    pump();
    EXPECT_EQ(calls, std::vector<std::string>{"rawjoystick_disconnected(" + n + ")"});
    EXPECT_TRUE(contains(messages(drain_log()), "Joystick jid " + n + " disconnected."));
}

}   // namespace

namespace {

// FFI::Misc's joystick methods: a configuration screen adds a mapping for a
// raw joystick (kept in user_controller_mappings.txt), converts the raw
// joystick into player one's controller, and closes raw joysticks by id;
// unknown ids and refused mappings change nothing.
TEST_F(ControllerTest, ScriptMethodsAddMappingsConvertAndCloseRawJoysticks)
{
    // `mkdtemp` replaces the X characters with a name for a new directory. That directory serves
    // as both roots for `ffi_init`, and it receives `user_controller_mappings.txt`.
    char tmpl[] = "/tmp/mf_ctrl_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    ASSERT_TRUE(ffi_init(base.c_str(), base.c_str(), test_mrb, nullptr)) << SDL_GetError();
    // Runs code on a fresh `FFI::Misc`, expects no exception, and clears any exception so the
    // later calls still run. It returns whether the result was nil.
    auto misc = [](const std::string &code) {
        mrb_value v = mrb_load_string(test_mrb, ("FFI::Misc.new." + code).c_str());
        EXPECT_EQ(test_mrb->exc, nullptr) << code;
        test_mrb->exc = nullptr;
        return mrb_nil_p(v);
    };

    // The stick gets its own vendor and product ids, so the mapping built from its GUID is not the
    // one for the second stick.
    device &stick = attach(stick_desc(0x3333, 0x4444));
    device &other = attach(stick_desc());
    const SDL_JoystickID stick_id = stick.id, other_id = other.id;
    pump();
    ASSERT_NE(raw_joystick_find(stick_id), nullptr);
    ASSERT_NE(raw_joystick_find(other_id), nullptr);

    std::string g = guid_text(SDL_JoystickGetDeviceGUID(index_of(stick_id)));
    // The CRC characters are zeroed, the same way as for the pad mapping in SetUpTestSuite.
    g.replace(4, 4, "0000");
    const std::string mapping = g + ",Mapped Stick,a:b0,b:b1,leftx:a0,lefty:a1";
    calls.clear();
    // Both calls return nil. Only the refused mapping logs the failure checked below.
    EXPECT_TRUE(misc("add_controller_config('" + mapping + "')"));
    EXPECT_TRUE(misc("add_controller_config('not a mapping')"));
    {
        const auto log = messages(drain_log());
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &m) {
            return m.rfind("Couldn't add controller mapping: ", 0) == 0;
        })) << ::testing::PrintToString(log);
    }
    EXPECT_TRUE(SDL_IsGameController(index_of(stick_id)));
    std::ifstream saved(base + "/user_controller_mappings.txt");
    std::stringstream text;
    text << saved.rdbuf();
    // The file holds exactly the accepted mapping and a newline; the refused text is not written.
    EXPECT_EQ(text.str(), mapping + "\n");

    // Converting removes the stick from the raw joysticks and connects it as player one under the
    // mapping's name.
    EXPECT_TRUE(misc("convert_rawjoystick_to_controller(" + std::to_string(stick_id) + ")"));
    EXPECT_EQ(raw_joystick_find(stick_id), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"controller_one_connected(\"Mapped Stick\")"});
    // SDL's own added event for the newly mapped device finds it assigned.
    pump();
    EXPECT_EQ(calls, std::vector<std::string>{"controller_one_connected(\"Mapped Stick\")"});

    // Closing removes the second stick from the raw joysticks.
    EXPECT_TRUE(misc("close_raw_joystick(" + std::to_string(other_id) + ")"));
    EXPECT_EQ(raw_joystick_find(other_id), nullptr);
    calls.clear();
    // Closing the same id again, converting it, and closing an id no device has all produce no
    // calls.
    EXPECT_TRUE(misc("close_raw_joystick(" + std::to_string(other_id) + ")"));
    EXPECT_TRUE(misc("convert_rawjoystick_to_controller(" + std::to_string(other_id) + ")"));
    EXPECT_TRUE(misc("close_raw_joystick(123456789012)"));
    EXPECT_EQ(calls, std::vector<std::string>{});
    // The temporary directory is removed together with the saved mappings.
    std::filesystem::remove_all(base);
}

}   // namespace
