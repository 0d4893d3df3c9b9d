// The rebuild's progress window: started by the deferred rebuild script on a
// desktop (`--rebuild-progress LOG PID OFFSET NAME`), it follows the build's
// log and shows the stage, a bar over the build's steps and the last output
// lines; it closes by itself when the rebuilt game starts and stays with the
// failure text and the log's path when the build fails.
#pragma once

// argv after the program name: the log, the script's process id, the byte
// offset where this rebuild's output begins in the log, the game's name.
// The exit status (0 when the game started or the player closed the window).
int tnd_rebuild_window(int argc, char **argv);
