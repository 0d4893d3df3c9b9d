// The update's progress window: started by the launcher's update button
// beside the updater (`--update-progress LOG PID OFFSET`), it follows the
// updater's log and shows the stage, a bar and the last lines; it closes by
// itself shortly after the updater ends, which starts the game again (with
// the reason in the launcher when the update did not finish).
#pragma once

// argv after the program name: the updater's log, its process id, the byte
// offset where this run's lines begin. The exit status (0 when it closed).
int tnd_update_window(int argc, char **argv);
