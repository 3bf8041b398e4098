# livefx_file_uri(OUT PATH): the file: URI of the absolute PATH, each byte outside the
# characters that a URI path may hold as they are percent-encoded ("/opt/my apps" gives
# file:///opt/my%20apps), so that a description in Turtle stays valid for any path. Used at
# configure time and by install scripts.
function(livefx_file_uri out path)
  string(LENGTH "${path}" length)
  set(encoded "")
  set(index 0)
  while(index LESS length)
    string(SUBSTRING "${path}" ${index} 1 byte)
    if(byte MATCHES "^[A-Za-z0-9/._~!$&'()*+,=:@-]$")
      string(APPEND encoded "${byte}")
    else()
      string(HEX "${byte}" hex)
      string(TOUPPER "${hex}" hex)
      string(REGEX REPLACE "(..)" "%\\1" hex "${hex}")
      string(APPEND encoded "${hex}")
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  set(${out} "file://${encoded}" PARENT_SCOPE)
endfunction()
