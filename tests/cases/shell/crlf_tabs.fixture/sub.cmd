const	0.5	2 2
name	from_sub 
