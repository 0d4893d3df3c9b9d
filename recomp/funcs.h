/* Routines the generator translates and their names. Empty: every routine of
   the game runs in the interpreter. */
#pragma once
