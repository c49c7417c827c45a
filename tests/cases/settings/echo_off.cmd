set echo_cmd FALSE
version
foo
set echo_cmd TRUE
version
