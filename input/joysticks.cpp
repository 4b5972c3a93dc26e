// Raw joystick registry: a growable list of the handles opened raw, so a
// repeated added event does not open (and report) a device twice, and a
// removed, closed or converted one is closed exactly once. Depends on SDL.
#include "input/joysticks.h"

static SDL_Joystick **raw_joysticks;
static int raw_count;
static int raw_capacity;
static void (*controller_opener)(int device_index);

static int raw_index(SDL_JoystickID id)
{
    for (int i = 0; i < raw_count; i++)
        if (SDL_JoystickInstanceID(raw_joysticks[i]) == id)
            return i;
    return -1;
}

SDL_Joystick *raw_joystick_find(SDL_JoystickID id)
{
    const int i = raw_index(id);
    return i >= 0 ? raw_joysticks[i] : nullptr;
}

int raw_joystick_remember(SDL_Joystick *joy)
{
    if (raw_count == raw_capacity) {
        int cap = raw_capacity ? raw_capacity * 2 : 8;
        SDL_Joystick **grown = (SDL_Joystick **)SDL_realloc(raw_joysticks, sizeof *grown * cap);
        if (!grown)
            return 0;
        raw_joysticks = grown;
        raw_capacity = cap;
    }
    raw_joysticks[raw_count++] = joy;
    return 1;
}

int raw_joystick_close(SDL_JoystickID id)
{
    const int i = raw_index(id);
    if (i < 0)
        return 0;
    SDL_JoystickClose(raw_joysticks[i]);
    raw_joysticks[i] = raw_joysticks[--raw_count];
    return 1;
}

void raw_joystick_close_all(void)
{
    for (int i = 0; i < raw_count; i++)
        SDL_JoystickClose(raw_joysticks[i]);
    SDL_free(raw_joysticks);
    raw_joysticks = nullptr;
    raw_count = raw_capacity = 0;
}

void raw_joystick_set_controller_opener(void (*open)(int device_index))
{
    controller_opener = open;
}

int raw_joystick_convert_to_controller(SDL_JoystickID id)
{
    if (!raw_joystick_close(id))
        return 0;
    // The device keeps its instance id while attached; its index may differ
    // from the one it was opened with.
    const int n = SDL_NumJoysticks();
    for (int index = 0; index < n; index++) {
        if (SDL_JoystickGetDeviceInstanceID(index) != id)
            continue;
        if (SDL_IsGameController(index) && controller_opener)
            controller_opener(index);
        break;
    }
    return 1;
}
