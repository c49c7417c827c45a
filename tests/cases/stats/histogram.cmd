# The chart: 79 bins, the fullest reaching the top row.
histogram
const 0.5 3 3
histogram
set seed 8
random 30 30
histogram 5
histogram
