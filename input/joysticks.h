// The raw joysticks the engine has opened, by SDL instance id, and the
// conversion of one into a game controller once a mapping makes SDL see it
// as one. Kept apart from the controller module so the script bindings (and
// their tests) can close and convert joysticks without the script host.
// Simulation thread only.
#pragma once

#include <SDL.h>

// The open raw joystick with that instance id, or null.
SDL_Joystick *raw_joystick_find(SDL_JoystickID id);
// Records an opened joystick; 0 when out of memory (the caller closes it).
int raw_joystick_remember(SDL_Joystick *joy);
// Closes and forgets the joystick with that id; 0 when none was open.
int raw_joystick_close(SDL_JoystickID id);
void raw_joystick_close_all(void);

// How a device index becomes a player's game controller (set by the
// controller module; without it conversion only closes the joystick).
void raw_joystick_set_controller_opener(void (*open)(int device_index));
// Closes the raw joystick with that id and, when SDL now recognises its
// device as a game controller, opens it through the controller opener.
// 0 when no raw joystick with that id was open.
int raw_joystick_convert_to_controller(SDL_JoystickID id);
