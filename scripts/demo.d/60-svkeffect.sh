# libsvkeffect through svkhost: a short sweep goes through the schedule
# off -> speaker with boost -> headphone mode 1 -> off, and the magnitude
# responses of the tunings are plotted. Both files stay for a person to
# look at and listen to.
set -euo pipefail
host="$BUILD/audioeffect/tools/svkhost"
out="$top/build/svkeffect-demo"
mkdir -p "$out"
sox -n -r 44100 -c 2 -b 16 "$out/sweep.wav" synth 4 sine 40-16000 gain -6
"$host" --buffer 3840 --schedule "0=3,5,4;1=1,4,4;2=2,5,1;3=3,5,1" --log "$out/svk.log" \
  "$out/sweep.wav" "$out/processed.wav"
echo "sweep through the schedule (3,5,4) -> (1,4,4) at 1 s -> (2,5,1) at 2 s -> (3,5,1) at 3 s:"
echo "  input $out/sweep.wav, output $out/processed.wav, $(wc -l <"$out/svk.log") log lines in $out/svk.log"
plots=()
for t in "speaker=1,5,4" "speaker+boost=1,4,4" "headphone-1=2,5,1" "headphone-2=2,5,2" "boost-only=3,4,4"; do
  name=${t%%=*}
  "$host" --impulse "${t#*=}" "$out/impulse-$name.wav"
  plots+=("$name=$out/impulse-$name.wav=${t#*=}")
done
/usr/bin/python3 "$top/audioeffect/tools/plot_response.py" "$out/responses.png" "${plots[@]}"
echo "  magnitude responses of the tunings: $out/responses.png"
