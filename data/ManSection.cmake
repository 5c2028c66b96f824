# Writes a help2man include file holding the output of one subcommand's --help as a section of its own,
# laid out as printed. Run with -P: -DPROGRAM=... -DCOMMAND=compile -DSECTION="COMPILE OPTIONS" -DOUTPUT=...
execute_process(COMMAND ${PROGRAM} ${COMMAND} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${COMMAND} --help failed")
endif()
# roff: a backslash is an escape, and a line starting with a dot or an apostrophe is a request.
string(REPLACE "\\" "\\e" text "${text}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
file(WRITE ${OUTPUT} "[${SECTION}]\n.nf\n${text}.fi\n")
