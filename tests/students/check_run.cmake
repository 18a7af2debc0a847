# Runs COMMAND (its words joined by '|') and fails unless it exits with STATUS and its standard
# output matches each regular expression of EXPECT (joined by '|' too).
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 120)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, not ${STATUS}\n${out}${err}")
endif()
string(REPLACE "|" ";" expected "${EXPECT}")
foreach(pattern IN LISTS expected)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "no \"${pattern}\" in the output:\n${out}${err}")
  endif()
endforeach()
