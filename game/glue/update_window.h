// The update's progress window: the launcher's update button starts the game
// in this mode (`--update-progress UPDATER GAME-PID FOLDER`), which starts the
// updater itself and follows its reports: the stage, a bar of the bytes
// received and the files replaced, and the last lines. Cancel (or Escape, or
// closing the window) asks the updater to stop while it downloads or waits;
// it then starts the game again with the reason. An updater that was killed
// never says its end: the window then starts the game again itself, with that
// reason. It closes by itself shortly after the updater ends.
#pragma once

// argv after the program name: the updater, the game's process id (the
// updater waits for it), the installation folder. The exit status (0 when it
// closed, 2 for a bad command line).
int tnd_update_window(int argc, char **argv);
