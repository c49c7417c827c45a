# Round trips through the image formats, PNG and POT keeping 16 bits.
load hand.pgm
save a.png
load a.png
save b.pot
load b.pot
save c.gif
load c.gif
set sigbits 8
save d.png
load d.png
save e.tga
load e.tga
