# A synthetic field without georeference: the pictures of render stay as
# they were (the cell size 8/xsize, Z1), from any camera and sun.
seed 42
fracsyn 96 2.2
render plain.png 64x48
render turned.png 48x48 V30 E70 H10 A100 earth S2
render t.gif 2 32x24 H20
