// Prompt and screen services that the line editor and the help viewer
// rest on: answers to a question by its response letters, the screen
// size, clearing the screen, and the interrupt catcher of terminal reads.
#pragma once

#include <csignal>

// Reads one line of standard input (at most 79 characters; the rest of a
// longer line is dropped), skips leading blanks and keeps at most size
// characters in answer (size + 1 bytes). At end of input the answer is
// empty.
void ReadAnswer(char *answer, int size);

// 0 and the value when text is a whole non-negative decimal number that
// fits an int; else 1.
int Num2Int(const char *text, int *result);

// The answer to a question by the response string of message msgNum: the
// position (from 1) of the letter typed, 256 + the character for "*",
// minus the number for "#". An answer that matches nothing shows the
// choices and is asked again. 0 at the end of standard input or when the
// message has no response string.
int CheckResp(unsigned msgNum);

// Runs "tput clear" and gives its status.
int ClearScrn(void);

// Usable rows and columns: 23 by 1024 when standard output is a file, a
// FIFO or the console; else the terminal's window size less one each way
// (23 by 79 when it reports none).
void clUtGetScreenSize(int *rows, int *columns);
void clcGetScreenSize(int *rows, int *columns);

// Set by Catch, the SIGINT catcher of terminal reads.
extern volatile sig_atomic_t clUtInterrupted;
void Catch(int signal);
