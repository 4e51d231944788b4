// Questions answered by the letters of a message's response string.
#pragma once

// Reads one line of standard input: its first 79 characters are kept and
// the rest of the line is dropped, the newline removed and leading blanks
// skipped; at most size characters go into answer, which is terminated at
// position size (it holds size + 1 bytes). 0, or -1 at the end of the
// input or when the read failed (the answer is then empty).
int ReadAnswer(char *answer, int size);
// The same, and *whole set to 0 when the answer does not hold all of the
// line (it went on past what was kept), else 1.
int ReadWholeAnswer(char *answer, int size, int *whole);
// The position (from 1) of the response letter that the answer matches,
// 256 + the answer's first character for "*", minus the number for "#";
// asks again, after message 11165 with the choices, for an answer that
// matches nothing. 0 at the end of the input and for a message without a
// response string.
int CheckResp(unsigned msgNum);
// The same, and *ended set to 1 when the input ended (or the message has
// no response string) rather than answered: the answer "0" to a "#"
// response also gives 0.
int CheckRespOrEnd(unsigned msgNum, int *ended);
// Message 11166; 1 when the answer is its first response (yes), else 0.
int PromptYN(void);
// 0 and the value when text is a whole non-negative decimal number that
// fits an int; 1 otherwise (result then holds the converted prefix).
int Num2Int(const char *text, int *result);
