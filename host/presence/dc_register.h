// The per-user join-link handler: a desktop entry in the user's applications
// folder that opens "discord-<application id>" links with this program
// (its own path, from /proc/self/exe), registered with xdg-mime when that is
// installed.
#pragma once
#include <string>

// The entry's file name for the current application id.
std::string dc_desktop_file_name();

// Writes the entry through a temporary file and a rename, then runs
// "xdg-mime default" when found on PATH. False with the reason in why.
bool dc_register_launch(std::string *why = nullptr);
